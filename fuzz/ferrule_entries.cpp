// Fuzz entries of libferrule: property-list values and their shape checks,
// the device-link exchange of the three data classes, the file-relay
// archive (gzip, then cpio) and the Messages database.
#include "fuzz_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstring>
#include <ftw.h>
#include <string>
#include <utility>
#include <vector>

#include "extract.h"
#include "ferrule.h"
#include "ios_device.h"
#include "mobile_export.h"
#include "plist_bounds.h"
#include "readers.h"
#include "value.h"

namespace qff_fuzz {
namespace {

using ferrule::IOSValue;

// Nesting depth of a converted value (a scalar is 1), without recursion.
size_t ValueDepth(const IOSValue& root)
{
    // An empty array counts as 1 and an array holding an array holding a number as 3.
    size_t deepest = 0;
    // The stack holds pointers into root together with their depth, so root must not change during
    // the walk. A recursive walk could exhaust the call stack on the very values this function is
    // meant to measure.
    std::vector<std::pair<const IOSValue*, size_t>> stack{{&root, 1}};
    while (!stack.empty()) {
        const IOSValue* value = stack.back().first;
        const size_t depth = stack.back().second;
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (value->IsArray()) {
            for (const IOSValue& item : value->Array())
                stack.emplace_back(&item, depth + 1);
        } else if (value->IsDictionary()) {
            for (const auto& entry : value->Dictionary()->Entries()) {
                if (entry.first.empty())
                    Fail("plist_value", "a dictionary kept an empty key");
                stack.emplace_back(&entry.second, depth + 1);
            }
        }
    }
    return deepest;
}

// The fake device link: every service connection reads the current input.
struct FakeLink {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};
// Shared by the callbacks below and set anew for each run by FuzzDeviceLink. Its address also
// serves as the connection and device handle; the callbacks ignore their handle arguments and use
// this global directly.
FakeLink g_link;

// Hands out the next bytes of the input and returns how many. It returns 0 once the input is used
// up, as a socket closed by its peer does.
int LinkReceive(ferrule::AMDServiceConnection*, void* buffer, uint32_t length)
{
    const size_t left = g_link.size - g_link.at;
    if (left == 0 || length == 0)
        return 0;
    // Replies arrive in pieces of varying size, as over a real socket.
    const size_t piece = std::min<size_t>({left, length, 1 + g_link.at % 4093});
    // The piece depends on the offset alone, so an input replays identically. With large requests
    // the first reads give 1, 2 and 4 bytes, at offsets 0, 1 and 3; a piece has at most 4093
    // bytes. A reader must therefore collect a frame over several calls.
    std::memcpy(buffer, g_link.data + g_link.at, piece);
    g_link.at += piece;
    return int(piece);
}

// Reports the whole request as sent and drops it; the replies are fixed by the input, whatever was
// asked.
int LinkSend(ferrule::AMDServiceConnection*, const void*, uint32_t length)
{
    return int(length);
}

// Nothing to release: the connection is the address of g_link, which is static.
void LinkInvalidate(ferrule::AMDServiceConnection*) {}

// Succeeds for any service name. The offset is not reset, so a second service started in the same
// run reads on where the first one stopped.
int LinkStartService(ferrule::AMDeviceRef, const char*, void*, ferrule::AMDServiceConnection** connection)
{
    *connection = reinterpret_cast<ferrule::AMDServiceConnection*>(&g_link);
    return 0;
}

// Any other platform call fails, so a reader that needed one would stop.
int LinkRefuse(ferrule::AMDeviceRef)
{
    return 1;
}

// Replaces the platform calls once per process, through the initialiser of a static. The
// replacements are written after Init(), so that they are the last to set these table entries.
void InstallFakeLink()
{
    static bool installed = [] {
        ferrule::CMobileExportFun& platform = ferrule::CMobileExportFun::GetInstance();
        platform.Init();
        // The table is a member of the (non-const) singleton; the readers
        // see it through a const reference only.
        auto& ops = const_cast<ferrule::MobileOperations&>(platform.Ops());
        ops.AMDeviceSecureStartService = LinkStartService;
        ops.AMDServiceConnectionReceive = LinkReceive;
        ops.AMDServiceConnectionSend = LinkSend;
        ops.AMDServiceConnectionInvalidate = LinkInvalidate;
        ops.AMDeviceConnect = LinkRefuse;
        ops.AMDeviceStartSession = LinkRefuse;
        ops.AMDeviceValidatePairing = LinkRefuse;
        return true;
    }();
    (void)installed;
}

// Only null is a fault; an empty string passes.
void CheckText(const char* target, const char* text, bool may_be_null)
{
    if (!text && !may_be_null)
        Fail(target, "a record holds a null string");
}

// Walks the list once and compares each record with its position: the index must count up from 0
// and prev must be the record just visited, null for the head. An empty list passes only with a
// count of 0.
void CheckContacts(const ContactRecord* head, int count)
{
    int n = 0;
    const ContactRecord* prev = nullptr;
    // prev takes r before r moves on; in the other order it would point at the record under test.
    for (const ContactRecord* r = head; r; prev = r, r = r->next, ++n) {
        if (r->index != n || r->prev != prev)
            Fail("device_link", "contact list links or indexes are broken");
        CheckText("device_link", r->name, false);
        int values = 0;
        for (const ContactValue* v = r->values; v; v = v->next, ++values) {
            CheckText("device_link", v->kind, false);
            CheckText("device_link", v->value, false);
        }
        if (values != 3)
            Fail("device_link", "a contact does not have exactly three values");
    }
    if (n != count)
        Fail("device_link", "contact count differs from the list");
}

// As for contacts, the index must equal the position and the final position must equal the count,
// so a null head needs a count of 0.
void CheckNotes(const NoteRecord* head, int count)
{
    int n = 0;
    for (const NoteRecord* r = head; r; r = r->next, ++n) {
        if (r->index != n)
            Fail("device_link", "note indexes are broken");
        CheckText("device_link", r->subject, false);
        CheckText("device_link", r->content, false);
        CheckText("device_link", r->contentType, false);
    }
    if (n != count)
        Fail("device_link", "note count differs from the list");
}

// Counts the nodes that have a non-empty url; the others are only walked through. root must not be
// null, as it is read without a test. Its own parent and next links are not looked at.
int CountBookmarks(const BookmarkNode* root)
{
    // Iterative walk: the tree may be as deep as the device made it.
    int bookmarks = 0;
    std::vector<const BookmarkNode*> stack{root};
    while (!stack.empty()) {
        const BookmarkNode* node = stack.back();
        stack.pop_back();
        if (node->url && *node->url)
            ++bookmarks;
        // Children form a list through next, so each child is pushed by its parent's round and its
        // parent link can be checked there.
        for (const BookmarkNode* child = node->first_child; child; child = child->next) {
            if (child->parent != node)
                Fail("device_link", "a bookmark's parent link is broken");
            stack.push_back(child);
        }
    }
    return bookmarks;
}

// Every entry below folder is a folder or a regular file; the walk below
// the relay folder also proves nothing was written beside it.
bool g_tree_clean = true;
// nftw passes no user data to its callback, so the verdict goes through g_tree_clean. It is only
// ever lowered here, and the caller must set it to true before a walk. Returning 0 keeps the walk
// going.
int CheckEntry(const char*, const struct stat* st, int flag, struct FTW*)
{
    if (flag == FTW_SL || flag == FTW_SLN || !(S_ISDIR(st->st_mode) || S_ISREG(st->st_mode)))
        g_tree_clean = false;
    return 0;
}

}  // namespace

int FuzzPlistValue(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    const char* bytes = reinterpret_cast<const char*>(data);
    // The size test comes first so that memcmp never reads past a short input. Anything without
    // the eight-byte mark goes to the XML check.
    const bool binary = size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    ferrule::PlistShape shape;
    const bool within = binary ? ferrule::CheckBinaryPlist(bytes, size, ferrule::kMaxPlistDepth,
                                                           ferrule::kMaxPlistNodes, &shape)
                               : ferrule::CheckXmlPlist(bytes, size, ferrule::kMaxPlistDepth,
                                                        ferrule::kMaxPlistNodes, &shape);
    // PlistWithinBounds gets the same bytes without being told the encoding, so a difference means
    // that it chose another check or other bounds.
    if (within != ferrule::PlistWithinBounds(bytes, size))
        Fail("plist_value", "PlistWithinBounds disagrees with the check of its encoding");
    if (within && (shape.depth > ferrule::kMaxPlistDepth || shape.nodes > ferrule::kMaxPlistNodes))
        Fail("plist_value", "a list was accepted with a shape beyond the bounds");

    IOSValue value;
    const bool parsed = ferrule::ParsePropertyList(bytes, size, &value);
    // The rule holds one way only: a list within the bounds may still fail to parse, but one
    // outside them must not be converted.
    if (parsed && !within)
        Fail("plist_value", "a list beyond the bounds was converted");
    if (parsed) {
        if (!value.IsArray() || value.Array().size() != 1)
            Fail("plist_value", "a converted message is not a one-element array");
        // The enclosing one-element array adds a level of its own, hence the 1 on top of the
        // bound.
        if (ValueDepth(value) > ferrule::kMaxPlistDepth + 1)
            Fail("plist_value", "a converted value nests deeper than the bound");
    }
    // The length is narrowed to 32 bits for libplist, so larger inputs are left out. Only lists
    // that passed the bounds check get this far.
    if (within && size <= UINT32_MAX) {
        plist_t node = nullptr;
        plist_from_memory(bytes, uint32_t(size), &node);
        // The node stays null when libplist cannot read the bytes. Otherwise it belongs to this
        // function and is freed below, whether or not the conversion worked.
        if (node) {
            IOSValue lockdown;
            if (ferrule::ConvertLockdownValue(node, &lockdown) && ValueDepth(lockdown) > ferrule::kMaxPlistDepth + 1)
                Fail("plist_value", "a lockdown value nests deeper than the bound");
            plist_free(node);
        }
    }
    return 0;
}

// Input: one byte choosing the data class (contacts, notes, bookmarks),
// then the device's side of the whole exchange as length-prefixed frames.
int FuzzDeviceLink(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    InstallFakeLink();
    if (size < 1)
        return 0;
    // The link starts behind the selector byte. It borrows the caller's bytes and does not copy
    // them.
    g_link = FakeLink{data + 1, size - 1, 0};
    auto device = std::make_shared<ferrule::CIOSDevice>(reinterpret_cast<ferrule::AMDeviceRef>(&g_link));
    // Starts at -1 so that a reader returning null without setting the count is caught by the
    // tests for 0 below.
    int count = -1;
    // A selector of 4 gives 1 and reads notes; a remainder of 2 goes to the default branch.
    switch (data[0] % 3) {
    case 0: {
        ContactRecord* list = ferrule::DhContact::Read(*device, &count);
        if (!list && count != 0)
            Fail("device_link", "no contact list but a nonzero count");
        CheckContacts(list, count);
        FerruleFreeContactList(list);
        break;
    }
    case 1: {
        NoteRecord* list = ferrule::DhNote::Read(*device, &count);
        if (!list && count != 0)
            Fail("device_link", "no note list but a nonzero count");
        CheckNotes(list, count);
        FerruleFreeNoteList(list);
        break;
    }
    default: {
        BookmarkNode* root = ferrule::DhSafari::Read(*device, &count);
        if (!root && count != 0)
            Fail("device_link", "no bookmark tree but a nonzero count");
        // The null test guards CountBookmarks, which reads its root at once.
        if (root && CountBookmarks(root) != count)
            Fail("device_link", "bookmark count differs from the tree");
        FerruleFreeBookmarkTree(root);
        break;
    }
    }
    // Drops the pointer to the input, which is only borrowed for this call; a later read would
    // find an empty link.
    g_link = FakeLink{};
    return 0;
}

// Input: one byte choosing the stage (even: the relay's gzip stream, which
// is decompressed and then unpacked; odd: a cpio archive unpacked at once),
// then the archive.
int FuzzRelayArchive(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    if (size < 1)
        return 0;
    const std::string run = ScratchFolder() + "/relay";
    // An earlier run may have ended before its own removal, and its files would be judged as this
    // input's.
    RemoveTree(run);
    if (!ferrule::MakeFolders(run))
        Fail("relay_archive", "cannot make the scratch folder");
    // Small bounds keep one execution short; the logic is the same.
    ferrule::ExtractLimits limits;
    // 8 shifted left by 20 is 8,388,608 bytes, or 8 MiB.
    limits.max_bytes = 8u << 20;
    limits.free_space_reserve = 0;
    const bool gzip = data[0] % 2 == 0;
    // A cpio input is written to the very place where the gzip stage leaves its output, so both
    // forms share the steps that follow.
    const std::string archive = run + (gzip ? "/userdata.gzip" : "/UNZIP1/userdata.cpio");
    // Has to exist before WriteBytes, which creates the file but not its folder.
    ferrule::MakeFolders(run + "/UNZIP1");
    if (!WriteBytes(archive, data + 1, size - 1))
        Fail("relay_archive", "cannot write the archive");
    const std::string cpio = run + "/UNZIP1/userdata.cpio";
    const std::string tree = run + "/UNZIP2";
    // Starts as true because a cpio input has no first stage that could fail.
    bool unpacked = true;
    if (gzip) {
        unpacked = ferrule::ExtractSingle(archive, cpio, "", limits);
        ::unlink(archive.c_str());
    }
    // The result of ExtractAll is ignored: refusing a damaged archive is fine, and what counts is
    // what it left on disk.
    if (unpacked)
        ferrule::ExtractAll("", tree, cpio, limits);
    ::unlink(cpio.c_str());
    // Only plain folders and files anywhere below the relay folder.
    g_tree_clean = true;
    // FTW_PHYS reports links instead of following them, without which CheckEntry could not see
    // them. The 16 limits how many folders nftw holds open at once.
    nftw(run.c_str(), CheckEntry, 16, FTW_PHYS);
    if (!g_tree_clean)
        Fail("relay_archive", "extraction made a link or a special file");
    RemoveTree(run);
    return 0;
}

int FuzzMessagesDatabase(const uint8_t* data, size_t size)
{
    PrepareEnvironment();
    // SQLite applies a journal or write-ahead log that lies beside a database of the same name, so
    // leftovers of an earlier run are removed to keep them from altering this input.
    const std::string path = ScratchFolder() + "/sms.db";
    ::unlink((path + "-journal").c_str());
    ::unlink((path + "-wal").c_str());
    if (!WriteBytes(path, data, size))
        Fail("messages_database", "cannot write the database");
    ferrule::DeviceDatabaseLimits limits;
    // These bounds on work, time and rows keep a database built to be slow from holding up the
    // run.
    limits.instructions = 20000000;
    limits.time = std::chrono::seconds(5);
    limits.rows_per_list = 20000;
    // As in FuzzDeviceLink, -1 exposes a reader that returns null without setting the count.
    int count = -1;
    ChatRecord* chats = ferrule::DhSms::ReadDatabase(path, &count, nullptr, limits);
    if (!chats && count != 0)
        Fail("messages_database", "no list but a nonzero count");
    int n = 0;
    for (const ChatRecord* chat = chats; chat; chat = chat->next, ++n) {
        if (chat->index != n)
            Fail("messages_database", "conversation indexes are broken");
        int messages = 0;
        const MessageRecord* last = nullptr;
        for (const MessageRecord* m = chat->first_message; m; last = m, m = m->next, ++messages)
            if (!m->date)
                Fail("messages_database", "a message has no date");
        // For a conversation without messages the count must be 0 and last_message must be null,
        // since last never moved.
        if (messages != chat->message_count || last != chat->last_message)
            Fail("messages_database", "message count or last message differs from the list");
    }
    if (n != count)
        Fail("messages_database", "conversation count differs from the list");
    FerruleFreeChatList(chats);
    return 0;
}

}  // namespace qff_fuzz
