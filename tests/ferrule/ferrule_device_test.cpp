// The five entries of the service table against the simulated handset,
// through the real libimobiledevice. One simulator and one service table
// serve the whole program (the device registry is process-wide); tests that
// need other devices attach their own images and detach them again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive_builder.h"
#include "ferrule.h"
#include "plist_builder.h"
#include "sim_harness.h"

using ferrule_test::CpioBuilder;
using ferrule_test::Exists;
using ferrule_test::ReadFile;
using ferrule_test::WriteFile;

namespace {

// Walks the device list twice: first to copy the identifiers and check the back links, then to
// release the nodes. The caller owns the list, so the id string and the node are both passed to
// free. The checks are EXPECTs, which do not leave the function, so the release runs even when a
// link is wrong. An empty list (null head) gives an empty vector.
std::vector<std::string> ListIds(FerruleService* s) {
    std::vector<std::string> ids;
    DeviceIdNode* head = s->list_device_ids(nullptr);
    DeviceIdNode* prev = nullptr;
    for (DeviceIdNode* n = head; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        ids.push_back(n->id);
        prev = n;
    }
    while (head) {
        // The successor is read before the node is freed; afterwards head->next would be a read of
        // released memory.
        DeviceIdNode* next = head->next;
        free(head->id);
        free(head);
        head = next;
    }
    return ids;
}

// Holds copies of the strings, so a view stays valid after the contact list it came from is freed.
struct ContactView {
    std::string name, phone, email, address;
};

// Flattens the contact list into views while checking its shape: index counts up from 0, prev
// points to the record before, and the values are exactly phone, email and address in that order.
// A null head gives an empty vector.
std::vector<ContactView> Contacts(ContactRecord* head) {
    std::vector<ContactView> out;
    int index = 0;
    ContactRecord* prev = nullptr;
    for (ContactRecord* c = head; c; c = c->next, ++index) {
        EXPECT_EQ(c->index, index);
        EXPECT_EQ(c->prev, prev);
        prev = c;
        ContactValue* v = c->values;
        EXPECT_TRUE(v && v->next && v->next->next && !v->next->next->next);
        // EXPECT_TRUE reports a short chain but does not stop, so this test keeps the lines below
        // from following a null pointer. The skipped contact makes the result shorter than the
        // list, which is why callers check the size of the vector as well as the service's count.
        if (!v || !v->next || !v->next->next) continue;
        EXPECT_STREQ(v->kind, "phone");
        EXPECT_STREQ(v->next->kind, "email");
        EXPECT_STREQ(v->next->next->kind, "address");
        EXPECT_EQ(v->prev, nullptr);
        EXPECT_EQ(v->next->prev, v);
        out.push_back({c->name, v->value, v->next->value, v->next->next->value});
    }
    return out;
}

// Gives the text the service should produce for a message date. The constant is the Unix time of
// 2001-01-01 00:00 UTC, so 420000000 becomes 1398307200, which is "2014-04-24 11:40:00" in the
// zone StartHandset sets. The result depends on that TZ setting having been made first.
std::string LocalDate(long long seconds_after_2001) {
    time_t t = static_cast<time_t>(978307200LL + seconds_after_2001);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Polls the condition every 50 ms until it holds or the time is up, on the steady clock so that a
// change of the system time does not stretch or cut the wait. The last call after the loop catches
// a condition that became true during the final sleep, and it guarantees one evaluation even with
// a timeout of 0.
template <typename F>
bool WaitUntil(F condition, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// Merges one behaviour switch into image's device.plist; value is consumed.
bool Behave(const std::string& image, const char* key, plist_t value) {
    // The dictionary takes over value, so freeing b releases both, also when the write fails.
    // Callers must neither free nor reuse what they pass in.
    plist_t b = plist_new_dict();
    plist_dict_set_item(b, key, value);
    bool ok = simtest::write_behaviour(image, b);
    plist_free(b);
    return ok;
}

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
    for (const auto& i : ids)
        if (i == id) return true;
    return false;
}

}  // namespace

// Fixture over one shared handset. GoogleTest builds a new fixture object for each test, so
// everything that must outlive a test is static. StartHandset records success in ok_, and SetUp
// turns a failed start into a failure of the individual test. MakeImage, Attach and Detach let a
// test bring in a further device and take it away again, which later tests rely on when they count
// the listed devices.
class FerruleDevice : public ::testing::Test {
public:
    // The handset every test shares, started before the first test of the
    // program and stopped after the last, whichever suite they belong to
    // (see SimulatedHandset below).
    static void StartHandset() {
        // The order matters: the temporary folder comes first because everything else lives in it,
        // and the environment is set before the simulator and the service table are created, so
        // both start with these values in place.
        dir_ = new simtest::TempDir();
        // The working folder of message reads goes below our own TMPDIR.
        tmp_ = dir_->path() + "/tmp";
        mkdir(tmp_.c_str(), 0700);
        setenv("TMPDIR", tmp_.c_str(), 1);
        setenv("FERRULE_LOG", (dir_->path() + "/ferrule.log").c_str(), 1);
        // POSIX zone strings count hours west of Greenwich, so JST-9 means UTC+9, with no daylight
        // saving. Together with tzset this makes the expected dates the same on any machine.
        setenv("TZ", "JST-9", 1);
        tzset();
        sample_ = dir_->path() + "/sample";
        ok_ = simtest::make_sample_image(sample_);
        // Leaving early keeps service_ null and ok_ false. SetUp then fails the tests with a
        // message, and StopHandset copes with the pointers that were never set.
        if (!ok_) return;
        udid_ = simtest::lockdown_string(sample_, "UniqueDeviceID");
        sim_ = new simtest::Simulator();
        ok_ = sim_->start({sample_});
        if (!ok_) return;
        service_ = CreateFerruleService();
    }

    // Takes things down in the reverse order of their creation: the service table while the
    // simulator still runs, then the simulator, and last the folder that holds its image and the
    // log. A partly started handset is fine, since the table is checked for null and deleting a
    // null pointer does nothing.
    static void StopHandset() {
        if (service_) FreeFerruleService(service_);
        service_ = nullptr;
        delete sim_;
        sim_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may use service_
    // and udid_ without checking them again.
    void SetUp() override {
        ASSERT_TRUE(ok_) << "the simulated handset did not start";
        ASSERT_NE(service_, nullptr);
        ASSERT_EQ(udid_.size(), 40u);
    }

    // A copy of the sample under a new UDID with lockdown values changed.
    static std::string MakeImage(const std::string& name, const std::string& udid,
                                 std::vector<std::pair<const char*, const char*>> values = {}) {
        // An empty string is the failure result, and callers assert on it. The name must be new
        // for each image: if the folder already existed, cp would put the copy inside it instead
        // of creating it.
        std::string image = dir_->path() + "/" + name;
        std::string cmd = "cp -a '" + sample_ + "' '" + image + "'";
        if (std::system(cmd.c_str()) != 0) return std::string();
        // Added last, so the new UDID wins over any UniqueDeviceID in the caller's values. The
        // pointer is only borrowed, which is fine because udid outlives the loop.
        values.push_back({"UniqueDeviceID", udid.c_str()});
        for (const auto& v : values) {
            plist_t s = plist_new_string(v.second);
            bool ok = simtest::set_lockdown_value(image, v.first, s);
            // Unlike the value given to Behave, this string stays ours after set_lockdown_value,
            // so it is freed before the result is looked at and does not leak on the failing path.
            plist_free(s);
            if (!ok) return std::string();
        }
        return image;
    }

    // Must match the layout the service uses below TMPDIR. Most users of this path check that it
    // does not exist, and such a check would still pass with a wrong path, so a change of the
    // layout has to be carried over here.
    static std::string WorkingFolder(const std::string& udid) {
        return tmp_ + "/AppleFerrule/ferrule_device_test/" + udid;
    }

    // Only the beginning of the answer is compared, so text after "ok" is accepted. The device may
    // not be listed yet when this returns; tests either poll the list with WaitUntil or start with
    // a read, which waits for the arrival.
    std::string Attach(const std::string& image) {
        std::string answer = sim_->control("attach " + image);
        EXPECT_EQ(answer.rfind("ok", 0), 0u) << answer;
        return answer;
    }

    // Waits until the device has left the list as well, because the simulator's answer alone does
    // not mean that the service has noticed. Without the wait a following test could still count
    // this device.
    void Detach(const std::string& udid) {
        EXPECT_EQ(sim_->control("detach " + udid), "ok");
        EXPECT_TRUE(WaitUntil([&] { return !Contains(ListIds(service_), udid); }));
    }

    static simtest::TempDir* dir_;
    static simtest::Simulator* sim_;
    static FerruleService* service_;
    static std::string sample_, udid_, tmp_;
    static bool ok_;
};

simtest::TempDir* FerruleDevice::dir_ = nullptr;
simtest::Simulator* FerruleDevice::sim_ = nullptr;
FerruleService* FerruleDevice::service_ = nullptr;
std::string FerruleDevice::sample_;
std::string FerruleDevice::udid_;
std::string FerruleDevice::tmp_;
bool FerruleDevice::ok_ = false;

// One simulator and one service table for the plain tests and the table of
// faulty devices alike (the device registry is process-wide).
class SimulatedHandset : public ::testing::Environment {
public:
    // GoogleTest runs this pair once around the whole program and owns the registered object. The
    // registration below happens during static initialisation, before main, so no main function of
    // our own is needed.
    void SetUp() override { FerruleDevice::StartHandset(); }
    void TearDown() override { FerruleDevice::StopHandset(); }
};

::testing::Environment* const kSimulatedHandset = ::testing::AddGlobalTestEnvironment(new SimulatedHandset);

TEST_F(FerruleDevice, ListsTheConnectedDevice) {
    int count = -1;
    // Listing does not wait for a device that is still connecting, but a read does. Its result is
    // of no interest here; it only makes sure that the list that follows is not taken too early.
    NoteRecord* notes = service_->read_notes(nullptr, udid_.c_str(), &count);  // waits for the arrival
    FerruleFreeNoteList(notes);
    std::vector<std::string> ids = ListIds(service_);
    // This has to be an ASSERT, since indexing an empty vector on the next line would be
    // undefined.
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids[0], udid_);
}

TEST_F(FerruleDevice, UnknownOrCaseDifferingIdentifiersFindNothing) {
    std::string upper = udid_;
    // toupper is defined only for unsigned char values and EOF, hence the inner cast for a char
    // that may be signed.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // A UDID made of digits only would be unchanged by the conversion, and the first case of the
    // loop would then find the real device.
    ASSERT_NE(upper, udid_) << "the sample's UDID has letters";
    // The cast gives the last element the same type as the others; a bare nullptr would keep the
    // compiler from deducing the element type of the braced list.
    for (const char* id : {upper.c_str(), "0000000000000000000000000000000000000000", "", (const char*)nullptr}) {
        // Starting from -1 before each read shows that the service itself writes the 0, rather
        // than leaving the variable alone.
        int count = -1;
        EXPECT_EQ(service_->read_contacts(nullptr, id, &count), nullptr);
        EXPECT_EQ(count, 0);
        count = -1;
        EXPECT_EQ(service_->read_messages(nullptr, id, &count, nullptr), nullptr);
        EXPECT_EQ(count, 0);
        count = -1;
        EXPECT_EQ(service_->read_notes(nullptr, id, &count), nullptr);
        EXPECT_EQ(count, 0);
        count = -1;
        EXPECT_EQ(service_->read_bookmarks(nullptr, id, &count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(FerruleDevice, ContactsJoinPeopleWithSubRecordsOfThreeBatches) {
    int count = -1;
    ContactRecord* head = service_->read_contacts(nullptr, udid_.c_str(), &count);
    ASSERT_NE(head, nullptr);
    std::vector<ContactView> c = Contacts(head);
    // The views hold copies, so the list can go before the assertions; a failing ASSERT leaves the
    // test at once and would otherwise skip the release.
    FerruleFreeContactList(head);
    ASSERT_EQ(count, 7) << "the person with only a company is dropped";
    ASSERT_EQ(c.size(), 7u);
    // People in record-identifier order: 1, 10, 2, 4, 5, 6, 7.
    EXPECT_EQ(c[0].name, "Vance Eleanor");
    EXPECT_EQ(c[0].phone, "+14155550132;4155550199");
    EXPECT_EQ(c[0].email, "eleanor@example.com");
    // Several addresses are joined by ";", each with its label in front and the country code at
    // the end. The two blanks before 94105 belong to the expectation: the second address has no
    // state, and an empty part keeps its separators.
    EXPECT_EQ(c[0].address,
              "home: 1 Market St San Francisco CA 94105 USA(us);work: 500 Howard St San Francisco  94105 USA(us)");
    // This is the person with identifier 10. Identifiers are ordered as text, not as numbers,
    // which puts "10" between "1" and "2".
    EXPECT_EQ(c[1].name, "Baker Tom");
    EXPECT_EQ(c[1].phone, "");
    EXPECT_EQ(c[1].email, "tom@example.org;tbaker@example.co.uk");
    EXPECT_EQ(c[1].address, "");
    EXPECT_EQ(c[2].name, "Müller Jürgen");
    EXPECT_EQ(c[2].phone, "+49301234567");
    EXPECT_EQ(c[2].address, "work: Unter den Linden 5 10117 Berlin Deutschland(de)");
    EXPECT_EQ(c[3].name, "Akiko") << "first name alone, leading blank trimmed";
    EXPECT_EQ(c[3].phone, "9012345678");
    // The parts follow the habits of the country: the US address ends with state and postal code,
    // the German and Italian ones put the code before the city, the Japanese one starts with the
    // code, and the Chinese one begins with the country and goes from large to small.
    EXPECT_EQ(c[3].address, "home: 150-0002 Tokyo Shibuya-ku 1-2-3 Shibuya Japan(jp)");
    EXPECT_EQ(c[4].name, "Li Wei");
    EXPECT_EQ(c[4].address, "work: China(cn) Beijing Beijing 1 Jianguomen Ave 100005");
    EXPECT_EQ(c[5].name, "Rossi Marco");
    EXPECT_EQ(c[5].address, "home: Via Roma 10 20121 Milano MI Italia(it)");
    EXPECT_EQ(c[6].name, "Dubois Claire");
    EXPECT_EQ(c[6].email, "claire@example.fr");
    EXPECT_EQ(c[6].address, "work: 8 rue de Rivoli 75004 Paris France(fr)");
}

TEST_F(FerruleDevice, NotesKeepBodyAndContentType) {
    int count = -1;
    NoteRecord* head = service_->read_notes(nullptr, udid_.c_str(), &count);
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(count, 3);
    NoteRecord* n = head;
    EXPECT_EQ(n->index, 0);
    EXPECT_STREQ(n->subject, "Shopping");
    EXPECT_STREQ(n->content, "Milk\nBread\nCoffee");
    EXPECT_STREQ(n->contentType, "text/plain");
    n = n->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->prev, head);
    EXPECT_STREQ(n->subject, "Meeting — Q3");
    // HTML content is passed on as stored: the tags stay and &amp; is not decoded.
    EXPECT_STREQ(n->content, "<div><b>Agenda</b></div><div>Budget &amp; plans</div>");
    EXPECT_STREQ(n->contentType, "text/html");
    n = n->next;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->index, 2);
    EXPECT_STREQ(n->contentType, "") << "a note without content type";
    EXPECT_EQ(n->next, nullptr);
    FerruleFreeNoteList(head);
}

TEST_F(FerruleDevice, BookmarkTreePutsANestedFolderUnderANamelessNode) {
    int count = -1;
    BookmarkNode* root = service_->read_bookmarks(nullptr, udid_.c_str(), &count);
    ASSERT_NE(root, nullptr);
    // The five are Wikipedia, Debian, Apple, Wiki (intern) and Tracker. Favorites, Work, Projects,
    // the nameless node and the root add nothing to the count.
    EXPECT_EQ(count, 5) << "folders and the root are not counted";
    EXPECT_STREQ(root->name, "Bookmark");
    EXPECT_EQ(root->url, nullptr);
    EXPECT_EQ(root->parent, nullptr);
    std::vector<BookmarkNode*> top;
    for (BookmarkNode* n = root->first_child; n; n = n->next) top.push_back(n);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(root->last_child, top[3]);
    EXPECT_STREQ(top[0]->name, "Favorites");
    // A folder has an empty url, while the root and the nameless node have a null one, so code
    // that walks the tree must expect both.
    EXPECT_STREQ(top[0]->url, "");
    EXPECT_STREQ(top[1]->name, "Wikipedia");
    EXPECT_STREQ(top[1]->url, "https://www.wikipedia.org/");
    EXPECT_STREQ(top[2]->name, "Work");
    EXPECT_EQ(top[3]->name, nullptr) << "grouping node";
    EXPECT_EQ(top[3]->url, nullptr);
    // Children sorted by position.
    ASSERT_NE(top[0]->first_child, nullptr);
    EXPECT_STREQ(top[0]->first_child->name, "Debian");
    EXPECT_STREQ(top[0]->last_child->name, "Apple");
    EXPECT_EQ(top[0]->first_child->parent, top[0]);
    ASSERT_NE(top[2]->first_child, nullptr);
    EXPECT_STREQ(top[2]->first_child->name, "Wiki (intern)");
    // Projects is a folder inside a folder: it shows up here as a childless entry with an empty
    // url, and Tracker is found under the nameless node at the end of the top level instead.
    EXPECT_STREQ(top[2]->last_child->name, "Projects");
    EXPECT_STREQ(top[2]->last_child->url, "");
    EXPECT_EQ(top[2]->last_child->first_child, nullptr) << "the tree is three levels deep";
    ASSERT_NE(top[3]->first_child, nullptr);
    EXPECT_STREQ(top[3]->first_child->name, "Tracker");
    EXPECT_EQ(top[3]->first_child, top[3]->last_child);
    FerruleFreeBookmarkTree(root);
}

TEST_F(FerruleDevice, MessagesWithContactNamesAndLocalDates) {
    int contact_count = 0;
    ContactRecord* contacts = service_->read_contacts(nullptr, udid_.c_str(), &contact_count);
    ASSERT_NE(contacts, nullptr);
    int count = -1;
    ChatRecord* head = service_->read_messages(nullptr, udid_.c_str(), &count, contacts);
    ASSERT_NE(head, nullptr);
    // The list follows the database's row order of the chat table; the
    // conversations are looked at by rowid.
    std::vector<ChatRecord*> c(6, nullptr);
    int index = 0;
    for (ChatRecord* r = head; r; r = r->next, ++index) {
        EXPECT_EQ(r->index, index);
        // Guards the write on the next line: rowids 1 to 6 map to slots 0 to 5, and anything else
        // would land outside the vector.
        ASSERT_TRUE(r->rowid >= 1 && r->rowid <= 6) << r->rowid;
        c[r->rowid - 1] = r;
    }
    ASSERT_EQ(count, 6);
    ASSERT_EQ(index, 6);
    // Six records were stored in six slots, so no empty slot also means that no rowid came twice.
    for (ChatRecord* r : c) ASSERT_NE(r, nullptr);
    EXPECT_STREQ(c[0]->title, "+14155550132");
    // The contact's phone field holds two numbers, "+14155550132;4155550199"; the handle equals
    // the first of them.
    EXPECT_STREQ(c[0]->contact_name, "Vance Eleanor");
    ASSERT_EQ(c[0]->message_count, 2);
    EXPECT_STREQ(c[0]->first_message->text, "Hi Eleanor, are we still on for lunch?");
    EXPECT_EQ(c[0]->first_message->is_from_me, 1);
    EXPECT_EQ(c[0]->last_message->is_from_me, 0);
    EXPECT_EQ(c[0]->last_message->prev, c[0]->first_message);
    EXPECT_STREQ(c[0]->first_message->country, "us");
    EXPECT_STREQ(c[0]->first_message->service, "SMS");
    EXPECT_EQ(c[0]->first_message->date, LocalDate(420000000));
    EXPECT_STREQ(c[1]->title, "301234567");
    // Matching works by the end of the number, in both directions. Here the contact's +49301234567
    // ends with the handle 301234567; for the conversation with Akiko the handle +819012345678
    // ends with the contact's 9012345678. Either side may therefore lack the country prefix.
    EXPECT_STREQ(c[1]->contact_name, "Müller Jürgen") << "contact phone ends with the handle";
    EXPECT_STREQ(c[1]->first_message->text, "Grüße aus Berlin 🎉");
    EXPECT_STREQ(c[2]->title, "+819012345678");
    EXPECT_STREQ(c[2]->contact_name, "Akiko") << "handle ends with the contact phone";
    EXPECT_STREQ(c[2]->first_message->text, "こんにちは、元気ですか？");
    EXPECT_STREQ(c[2]->first_message->date, "2001-01-01 09:00:00") << "date 0 in local time (UTC+9)";
    EXPECT_STREQ(c[3]->title, "claire@example.fr");
    EXPECT_EQ(c[3]->contact_name, nullptr) << "e-mail handles are not matched";
    EXPECT_STREQ(c[3]->first_message->service, "iMessage");
    EXPECT_EQ(c[4]->title, nullptr) << "a conversation without messages";
    EXPECT_EQ(c[4]->message_count, 0);
    EXPECT_EQ(c[4]->first_message, nullptr);
    EXPECT_STREQ(c[5]->title, "+14155550132");
    EXPECT_STREQ(c[5]->contact_name, "Vance Eleanor") << "same handle, same name";
    FerruleFreeChatList(head);

    // Without a contact list no conversation is named.
    head = service_->read_messages(nullptr, udid_.c_str(), &count, nullptr);
    ASSERT_EQ(count, 6);
    for (ChatRecord* r = head; r; r = r->next) EXPECT_EQ(r->contact_name, nullptr);
    FerruleFreeChatList(head);
    FerruleFreeContactList(contacts);

    EXPECT_FALSE(Exists(WorkingFolder(udid_))) << "the working folder is removed after a read";
    struct stat st;
    // Only the folder of the device disappears after a read; the AppleFerrule folder above it
    // stays. Its mode of 0700 keeps other users out of whatever is unpacked below it.
    ASSERT_EQ(stat((tmp_ + "/AppleFerrule").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FerruleDevice, HostileArchiveWritesNothingOutsideTheWorkingFolder) {
    const std::string udid = "e0000000000000000000000000000000000000e1";
    std::string image = MakeImage("hostile", udid);
    ASSERT_FALSE(image.empty());
    std::string victim = dir_->path() + "/victim";
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    // The sample's own database goes into the archive, so a count of 6 shows that unpacking went
    // on past the refused entries and reached the last one.
    std::string db = ReadFile(image + "/personal/UserDatabases/var/mobile/Library/SMS/sms.db");
    ASSERT_FALSE(db.empty());
    // The order of the entries matters. The link to the victim folder comes before the file that
    // is addressed through it, so an unpacker that created the link and followed it would leave
    // through-link.txt in the victim folder. The database stands last, behind all entries that
    // must not take effect.
    std::string archive = CpioBuilder()
                              .file(victim + "/absolute.txt", "x")
                              .file("../../escape.txt", "x")
                              .file("var/../../../escape2.txt", "x")
                              .add("var/link", S_IFLNK | 0777, victim)
                              .file("var/link/through-link.txt", "x")
                              .add("var/dev", S_IFCHR | 0600)
                              .file("var/mobile/Library/SMS/sms.db", db)
                              .gzip();
    ASSERT_TRUE(WriteFile(image + "/personal/UserDatabases.cpio.gz", archive));
    Attach(image);
    int count = -1;
    ChatRecord* chats = service_->read_messages(nullptr, udid.c_str(), &count, nullptr);
    EXPECT_EQ(count, 6) << "the database inside is still read";
    FerruleFreeChatList(chats);
    EXPECT_FALSE(Exists(victim + "/absolute.txt"));
    EXPECT_FALSE(Exists(victim + "/through-link.txt"));
    std::string parent = tmp_ + "/AppleFerrule/ferrule_device_test";
    EXPECT_FALSE(Exists(parent + "/escape.txt"));
    // Seen from the device's working folder, "../../" leads past ferrule_device_test to
    // AppleFerrule, so this is where escape.txt would turn up.
    EXPECT_FALSE(Exists(tmp_ + "/AppleFerrule/escape.txt"));
    EXPECT_FALSE(Exists(tmp_ + "/escape2.txt"));
    EXPECT_FALSE(Exists(WorkingFolder(udid)));
    Detach(udid);
}

// Version 3.2 is accepted on an iPad while the higher 4.1 is refused on an iPhone, so one common
// minimum cannot explain the results. The case 10.0 makes sure that the parts are compared as
// numbers: as text, "10.0" would sort before "4.1" and be refused.
TEST_F(FerruleDevice, SystemVersionGateDependsOnTheDeviceClass) {
    struct Case {
        const char* udid;
        const char* device_class;
        const char* version;
        bool accepted;
    } cases[] = {
        {"a000000000000000000000000000000000000001", "iPhone", "4.1", false},
        {"a000000000000000000000000000000000000002", "iPod", "4.2.1", true},
        {"a000000000000000000000000000000000000003", "iPad", "3.2", true},
        {"a000000000000000000000000000000000000004", "iPhone", "10.0", true},
    };
    for (const Case& c : cases) {
        std::string image =
            MakeImage(std::string("gate-") + c.udid, c.udid, {{"DeviceClass", c.device_class}, {"ProductVersion", c.version}});
        ASSERT_FALSE(image.empty());
        Attach(image);
        int count = -1;
        // The lookup waits for the arrival that is under way.
        NoteRecord* notes = service_->read_notes(nullptr, c.udid, &count);
        EXPECT_EQ(notes != nullptr, c.accepted) << c.device_class << " " << c.version;
        // An accepted device gives the three notes that its image inherits from the sample.
        EXPECT_EQ(count, c.accepted ? 3 : 0);
        FerruleFreeNoteList(notes);
        EXPECT_EQ(Contains(ListIds(service_), c.udid), c.accepted) << c.device_class << " " << c.version;
        if (c.accepted) {
            Detach(c.udid);
        } else {
            // A refused device was never listed, so there is no departure to wait for and the
            // simulator's answer is enough.
            EXPECT_EQ(sim_->control(std::string("detach ") + c.udid), "ok");
        }
    }
}

TEST_F(FerruleDevice, DevicesListInArrivalOrderAndLeaveOneByOne) {
    const std::string first = "b000000000000000000000000000000000000001";
    const std::string second = "b000000000000000000000000000000000000002";
    std::string a = MakeImage("first", first);
    std::string b = MakeImage("second", second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    Attach(a);
    // The second device is attached only after the first is listed. Otherwise both could be
    // connecting at the same time and their order in the list would be open.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ListIds(service_), first); }));
    Attach(b);
    ASSERT_TRUE(WaitUntil([&] { return Contains(ListIds(service_), second); }));
    std::vector<std::string> ids = ListIds(service_);
    // Exactly the shared handset and the two devices of this test; the number holds because other
    // tests detach what they attached.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], udid_);
    EXPECT_EQ(ids[1], first);
    EXPECT_EQ(ids[2], second);

    Detach(first);
    ids = ListIds(service_);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], udid_);
    EXPECT_EQ(ids[1], second);
    int count = -1;
    // A device that has left is treated like an unknown one, while the one that arrived after it
    // can still be read.
    EXPECT_EQ(service_->read_notes(nullptr, first.c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    NoteRecord* notes = service_->read_notes(nullptr, second.c_str(), &count);
    EXPECT_EQ(count, 3);
    FerruleFreeNoteList(notes);
    Detach(second);
}

TEST_F(FerruleDevice, RepliesArrivingInPiecesAreReassembled) {
    // Pieces stay above libimobiledevice's own AFC reply size (the connect
    // sequence reads the device information over AFC, whose client needs a
    // reply in one receive); sync replies and the relay stream are larger.
    const std::string udid = "f000000000000000000000000000000000000001";
    std::string image = MakeImage("pieces", udid);
    ASSERT_FALSE(image.empty());
    // With at most 509 bytes a write, a larger reply is spread over several receives, so the
    // reader has to go on until the announced length is complete instead of taking one receive for
    // one message.
    ASSERT_TRUE(Behave(image, "SplitWritesBytes", plist_new_uint(509)));
    Attach(image);
    int count = -1;
    ContactRecord* head = service_->read_contacts(nullptr, udid.c_str(), &count);
    EXPECT_EQ(count, 7);
    std::vector<ContactView> c = Contacts(head);
    FerruleFreeContactList(head);
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[6].address, "work: 8 rue de Rivoli 75004 Paris France(fr)") << "a sub-record of the last batch";
    ChatRecord* chats = service_->read_messages(nullptr, udid.c_str(), &count, nullptr);
    EXPECT_EQ(count, 6) << "the relay stream arrives in pieces too";
    FerruleFreeChatList(chats);
    Detach(udid);
}

TEST_F(FerruleDevice, NotesAndBookmarksTakeOnlyTheFirstBatch) {
    const std::string udid = "f000000000000000000000000000000000000002";
    std::string image = MakeImage("two-batches", udid);
    ASSERT_FALSE(image.empty());
    // Notes: a second batch with one more note, which is acknowledged and ignored.
    plist_t batches = plist_new_array();
    plist_t first = plist_new_dict();
    plist_t note = plist_new_dict();
    plist_dict_set_item(note, "subject", plist_new_string("first"));
    plist_dict_set_item(first, "n1", note);
    plist_t second = plist_new_dict();
    // note already belongs to the first batch. A plist node can have only one parent, and sharing
    // it would free it twice, hence the copy.
    plist_dict_set_item(second, "n2", plist_copy(note));
    plist_array_append_item(batches, first);
    plist_array_append_item(batches, second);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(batches, &xml, &len);
    // Releases the whole tree, since the array owns the batches and these own the notes. The XML
    // text is a separate buffer and is freed after it has been written.
    plist_free(batches);
    ASSERT_TRUE(WriteFile(image + "/personal/com.apple.Notes.plist", std::string(xml, len)));
    free(xml);
    // Bookmarks: none at all.
    ASSERT_EQ(unlink((image + "/personal/com.apple.Bookmarks.plist").c_str()), 0);
    Attach(image);
    int count = -1;
    NoteRecord* notes = service_->read_notes(nullptr, udid.c_str(), &count);
    // n2 of the second batch is missing from the count: 1, not 2.
    ASSERT_EQ(count, 1);
    ASSERT_NE(notes, nullptr);
    EXPECT_STREQ(notes->subject, "first");
    EXPECT_STREQ(notes->content, "") << "absent strings are empty, not null";
    FerruleFreeNoteList(notes);
    count = -1;
    EXPECT_EQ(service_->read_bookmarks(nullptr, udid.c_str(), &count), nullptr) << "no bookmarks: null";
    EXPECT_EQ(count, 0);
    // The exchange is still in step: a later read works.
    notes = service_->read_notes(nullptr, udid.c_str(), &count);
    EXPECT_EQ(count, 1);
    FerruleFreeNoteList(notes);
    Detach(udid);
}

TEST_F(FerruleDevice, UntrustedOrLockedDevicesStayInvisible) {
    struct Case {
        const char* udid;
        const char* key;
    } cases[] = {{"f000000000000000000000000000000000000004", "PasscodeLocked"},
                 {"f000000000000000000000000000000000000005", "Paired"}};
    for (const Case& c : cases) {
        std::string image = MakeImage(std::string("untrusted-") + c.udid, c.udid);
        ASSERT_FALSE(image.empty());
        // The comparison yields the value that causes the fault for each key: PasscodeLocked
        // becomes true, Paired becomes false.
        ASSERT_TRUE(Behave(image, c.key, plist_new_bool(std::string(c.key) == "PasscodeLocked")));
        Attach(image);
        int count = -1;
        // The read comes before the look at the list on purpose: it waits for the arrival under
        // way, so a missing identifier afterwards means that the device was turned away and not
        // that it is still connecting.
        EXPECT_EQ(service_->read_notes(nullptr, c.udid, &count), nullptr) << c.key;
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(Contains(ListIds(service_), c.udid)) << c.key;
        EXPECT_EQ(sim_->control(std::string("detach ") + c.udid), "ok");
    }
}

TEST_F(FerruleDevice, ASecondTableSeesDevicesThatArrivedBefore) {
    int count = -1;
    // Makes sure that the handset has finished connecting before the second table is created;
    // otherwise the test would not show that an earlier arrival is visible to a new table.
    FerruleFreeNoteList(service_->read_notes(nullptr, udid_.c_str(), &count));
    FerruleService* second = CreateFerruleService();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(Contains(ListIds(second), udid_));
    FreeFerruleService(second);
    EXPECT_TRUE(Contains(ListIds(service_), udid_)) << "the first table keeps working";
}

TEST_F(FerruleDevice, DeviceLeavingDuringAReadEndsItSafely) {
    const std::string udid = "f000000000000000000000000000000000000006";
    std::string image = MakeImage("leaving", udid);
    ASSERT_FALSE(image.empty());
    // The slow link has to be set before the device is attached. It stretches the read so that the
    // detach below falls into the middle of it.
    ASSERT_TRUE(Behave(image, "LinkBytesPerSecond", plist_new_uint(8000)));  // the sync takes a few seconds
    Attach(image);
    ASSERT_TRUE(WaitUntil([&] { return Contains(ListIds(service_), udid); }));
    int count = -1;
    ContactRecord* head = nullptr;
    // The thread writes head and count without a lock. The test looks at both only after join,
    // which orders those writes before the checks.
    std::thread reader([&] { head = service_->read_contacts(nullptr, udid.c_str(), &count); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Sent directly instead of through Detach, so that nothing else is asked of the service while
    // the read is running; the wait for the departure follows after the join.
    EXPECT_EQ(sim_->control("detach " + udid), "ok");
    reader.join();
    int nodes = 0;
    for (ContactRecord* r = head; r; r = r->next) ++nodes;
    // How much arrives depends on timing, so only the agreement is checked. If nothing came, the
    // list has 0 nodes and the count must be 0; a count left at -1 would fail.
    EXPECT_EQ(count, nodes) << "whatever arrived is consistent with its count";
    FerruleFreeContactList(head);
    EXPECT_TRUE(WaitUntil([&] { return !Contains(ListIds(service_), udid); }));
}

namespace {

// Writes batches (consumed) as the image's records of data_class.
bool WriteBatches(const std::string& image, const char* data_class, plist_t batches) {
    // The pointer stays null when the conversion fails, and the check below keeps a null pointer
    // from reaching the std::string constructor. The batches are freed before anything can fail,
    // so callers lose them in every case.
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(batches, &bin, &len);
    plist_free(batches);
    bool ok = bin && WriteFile(image + "/personal/" + data_class + ".plist", std::string(bin, len));
    free(bin);
    return ok;
}

// The dictionary takes over the field values, so freeing the outermost container later releases
// the entire record. The plists passed in must not be used elsewhere.
plist_t Record(std::initializer_list<std::pair<const char*, plist_t>> fields) {
    plist_t r = plist_new_dict();
    for (const auto& f : fields) plist_dict_set_item(r, f.first, f.second);
    return r;
}

// A sub-record names its person through an array of record identifiers. The text must equal the
// key of the person in the first batch, "1" in the test below.
plist_t Contact(const char* person) {
    plist_t a = plist_new_array();
    plist_array_append_item(a, plist_new_string(person));
    return a;
}

}  // namespace

// An integer (or a text without one dial symbol) where a phone number or an
// e-mail address belongs used to leave an empty part: ";+442079460000".
TEST_F(FerruleDevice, ValuesThatAreNoTextAddNoEmptyParts) {
    const std::string udid = "f0000000000000000000000000000000000000c3";
    std::string image = MakeImage("integer-phone", udid);
    ASSERT_FALSE(image.empty());
    plist_t people = plist_new_dict();
    plist_dict_set_item(people, "1",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string("com.apple.contacts.Contact")},
                                {"first name", plist_new_string("Ada")},
                                {"last name", plist_new_string("Lovelace")}}));
    const char* phone = "com.apple.contacts.Phone Number";
    const char* email = "com.apple.contacts.Email Address";
    // Phones and e-mails go into a batch of their own after the people, the way the service
    // receives them: a person first, then the sub-records that refer to it.
    plist_t values = plist_new_dict();
    plist_dict_set_item(values, "p1",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string(phone)},
                                {"contact", Contact("1")}, {"value", plist_new_uint(4155550100)}}));
    plist_dict_set_item(values, "p2",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string(phone)},
                                {"contact", Contact("1")}, {"value", plist_new_string("+44 20 7946 0000")}}));
    plist_dict_set_item(values, "p3",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string(phone)},
                                {"contact", Contact("1")}, {"value", plist_new_string("ext.")}}));
    plist_dict_set_item(values, "e1",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string(email)},
                                {"contact", Contact("1")}, {"value", plist_new_uint(7)}}));
    plist_dict_set_item(values, "e2",
                        Record({{"com.apple.syncservices.RecordEntityName", plist_new_string(email)},
                                {"contact", Contact("1")}, {"value", plist_new_string("ada@example.org")}}));
    plist_t batches = plist_new_array();
    plist_array_append_item(batches, people);
    plist_array_append_item(batches, values);
    ASSERT_TRUE(WriteBatches(image, "com.apple.Contacts", batches));
    Attach(image);
    int count = -1;
    ContactRecord* head = service_->read_contacts(nullptr, udid.c_str(), &count);
    std::vector<ContactView> c = Contacts(head);
    FerruleFreeContactList(head);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].name, "Lovelace Ada");
    // Of the three phone records only p2 leaves a part: p1 is an integer, "ext." has no dial
    // symbol, and "+44 20 7946 0000" loses its blanks. With no part before or after it there must
    // be no ";" either.
    EXPECT_EQ(c[0].phone, "+442079460000");
    EXPECT_EQ(c[0].email, "ada@example.org");
    Detach(udid);
}

TEST_F(FerruleDevice, ForeignWorkingFolderIsRefused) {
    // Another user's (or a planted) AppleFerrule link in the temporary folder
    // must not receive the owner's messages.
    std::string other_tmp = dir_->path() + "/other-tmp";
    std::string victim = dir_->path() + "/planted";
    ASSERT_EQ(mkdir(other_tmp.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    ASSERT_EQ(symlink(victim.c_str(), (other_tmp + "/AppleFerrule").c_str()), 0);
    // The service has to look at TMPDIR during the read for this to take effect, as its table was
    // created long before with the usual folder.
    setenv("TMPDIR", other_tmp.c_str(), 1);
    int count = -1;
    ChatRecord* chats = service_->read_messages(nullptr, udid_.c_str(), &count, nullptr);
    // Put back before any check is made, so that the following tests work in the usual folder
    // whatever the outcome here.
    setenv("TMPDIR", tmp_.c_str(), 1);
    EXPECT_EQ(chats, nullptr);
    EXPECT_EQ(count, 0);
    // An entry here would mean that the service had followed the link and begun its folder layout
    // behind it.
    EXPECT_FALSE(Exists(victim + "/ferrule_device_test"));
    FerruleFreeChatList(chats);
}

// The count is optional: a caller that passes null still gets the list.
TEST_F(FerruleDevice, NullCountDoesNotCrash) {
    NoteRecord* notes = service_->read_notes(nullptr, udid_.c_str(), nullptr);
    EXPECT_NE(notes, nullptr);
    FerruleFreeNoteList(notes);
}

TEST_F(FerruleDevice, NothingConnectedGivesNullEverywhere) {
    // Takes away the handset that the other tests share. Only EXPECTs follow, so a failed check
    // cannot end the test before the device is attached again at its end.
    Detach(udid_);
    EXPECT_TRUE(ListIds(service_).empty());
    EXPECT_EQ(service_->list_device_ids(nullptr), nullptr);
    int count = -1;
    EXPECT_EQ(service_->read_contacts(nullptr, udid_.c_str(), &count), nullptr);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(service_->read_messages(nullptr, udid_.c_str(), &count, nullptr), nullptr);
    EXPECT_EQ(count, 0);
    // The device comes back for the tests that follow.
    Attach(sample_);
    EXPECT_TRUE(WaitUntil([&] { return Contains(ListIds(service_), udid_); }));
}

// Looks at what the whole run has logged so far, so it must stay behind the tests it draws on: the
// one that creates a second table and the one whose iPhone on 4.1 is refused.
TEST_F(FerruleDevice, LogRecordsArrivals) {
    std::string log = ReadFile(dir_->path() + "/ferrule.log");
    size_t first = log.find("CIOSDeviceMonitor 初始化成功");
    EXPECT_NE(first, std::string::npos);
    // Searching again from one position past the first hit finds a second occurrence if there is
    // one; exactly one is expected for the whole program.
    EXPECT_EQ(log.find("CIOSDeviceMonitor 初始化成功", first + 1), std::string::npos)
        << "a second table does not subscribe again";
    EXPECT_NE(log.find("ConnectToDevice Leave"), std::string::npos);
    EXPECT_NE(log.find("连接失败"), std::string::npos) << "the refused iPhone on 4.1 was logged";
}

// Devices whose services misbehave, one case a device: each gets an image of
// its own, is attached, read in the order given and detached again. What a
// refused, damaged or oversized reply would have carried gives no list (null
// and a count of 0), never a partial one; the device's other reads keep
// working, and no working folder is left behind.
namespace {

enum class ReadKind { kContacts, kNotes, kBookmarks, kMessages };

struct Read {
    ReadKind kind;
    int count;        // 0: no list at all
    const char* why;  // shown when the read gives something else
};

// One row of the fault table. prepare is a plain function pointer, which takes the named functions
// below as well as lambdas without captures. The UDID and the image folder must not be used by any
// other case or test, because images stay on disk until the program ends.
struct FaultCase {
    const char* name;
    const char* udid;
    const char* image;  // folder name of the device's image
    std::vector<std::pair<const char*, const char*>> lockdown;  // values besides the UDID
    bool (*prepare)(const std::string& image);                 // the fault
    std::vector<Read> reads;
};

// GoogleTest finds this function through the type of its argument and shows the name of the case
// in messages; without it, the struct would be printed as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const char kSmsDb[] = "/personal/UserDatabases/var/mobile/Library/SMS/sms.db";
const char kRelayArchive[] = "/personal/UserDatabases.cpio.gz";

bool DenyRelay(const std::string& image) { return Behave(image, "FileRelayDenied", plist_new_bool(1)); }

// Contacts come through the sync service and messages through the file relay, so refusing both
// makes both reads fail. Behave takes over the array.
bool RefuseSyncAndRelay(const std::string& image) {
    plist_t refused = plist_new_array();
    plist_array_append_item(refused, plist_new_string("com.apple.mobilesync"));
    plist_array_append_item(refused, plist_new_string("com.apple.mobile.file_relay"));
    return Behave(image, "RefuseServices", refused);
}

bool RefuseDataClasses(const std::string& image) { return Behave(image, "MobileSyncRefuse", plist_new_bool(1)); }

// A sync reply damaged in the first batch (batch 0) or a later one.
bool SyncFault(const std::string& image, const char* fault, uint64_t batch) {
    // The two switches are merged into the same file one after the other, and the second is
    // written only if the first succeeded. Batch 0 needs no second switch because the fault falls
    // on the first batch by default.
    return Behave(image, "MobileSyncFault", plist_new_string(fault)) &&
           (batch == 0 || Behave(image, "MobileSyncFaultBatch", plist_new_uint(batch)));
}

// The relay archive cut in half.
bool HalfArchive(const std::string& image) {
    // The cut removes the end of the gzip stream, where its checksum and length are stored, so the
    // archive cannot be taken for a complete one.
    std::string gz = CpioBuilder().file("var/mobile/Library/SMS/sms.db", std::string(9000, 'q')).gzip();
    return WriteFile(image + kRelayArchive, gz.substr(0, gz.size() / 2));
}

// The relay archive used to be unpacked whatever it grew to (2 MB became
// 4 GB); an archive beyond 200 times its size now gives no messages.
bool ArchiveBomb(const std::string& image) {
    // The real database goes in first, so an empty result comes from the bound and not from
    // missing messages. For the bound to apply, the archive has to stay small: 16 MiB divided by
    // 200 is about 84 KB, and the zeros compress far below that. A much larger sample database
    // would need more zeros.
    std::string db = ReadFile(image + kSmsDb);
    return !db.empty() && WriteFile(image + kRelayArchive,
                                    CpioBuilder()
                                        .file("var/mobile/Library/SMS/sms.db", db)
                                        .file("var/mobile/Library/zeros", std::string(16u << 20, '\0'))
                                        .gzip());
}

// The database arrived whole but the archive broke after it: the unpacking
// failed, and the list used to be read as if nothing had happened.
bool ArchiveCutAfterTheDatabase(const std::string& image) {
    std::string db = ReadFile(image + kSmsDb);
    if (db.empty()) return false;
    std::string cpio = CpioBuilder()
                           .file("var/mobile/Library/SMS/sms.db", db)
                           .file("var/mobile/Library/late.txt", std::string(1000, 'x'))
                           .cpio();
    // The closing entry is a header of 76 bytes and its name; sizeof counts the final NUL too, so
    // this is 76 + 11 = 87 bytes. Removing these and 990 more leaves 10 bytes of late.txt.
    const size_t trailer = 76 + sizeof("TRAILER!!!");
    cpio.resize(cpio.size() - trailer - 990);  // the last entry ends after 10 of its 1000 bytes
    // Compressed only after the cut, so the gzip layer is intact and the damage shows up only when
    // the cpio entries are read.
    return WriteFile(image + kRelayArchive, CpioBuilder::Gzip(cpio));
}

// The device's length word used to choose the allocation: 4 GiB for the
// asking. One message is at most 64 MiB; this well-formed reply carries one
// note of 64 MiB, a little above the bound.
bool OversizedNotesReply(const std::string& image) {
    // The content alone is 67,108,864 bytes, exactly the bound, so the rest of the message pushes
    // it above. The reply is otherwise complete and correct, which leaves its size as the only
    // reason to refuse it.
    ferrule_test::BinaryPlistBuilder b;
    uint32_t note = b.KeyedDict({{"subject", b.String("big")}, {"content", b.String(std::string(64u << 20, 'a'))}});
    uint32_t message = b.Array({b.String("SDMessageProcessChanges"), b.String("com.apple.Notes"),
                                b.KeyedDict({{"n1", note}}), b.True(), b.String("___EmptyParameterString___")});
    return WriteFile(image + "/personal/com.apple.Notes.reply", b.Build(message));
}

// A record nested 100,000 levels deep overflowed libplist's parser (and our
// conversion) and took the whole process down: a binary notes reply and an
// XML contacts reply.
bool DeepNotesReply(const std::string& image) {
    // The builder writes the bytes itself and refers to objects by number, so the nested value,
    // the note and the records are created from the inside out. The depth sits in the content of
    // an otherwise ordinary note.
    ferrule_test::BinaryPlistBuilder b;
    uint32_t record = b.KeyedDict({{"subject", b.String("deep")}, {"content", b.Nested(100000)}});
    uint32_t records = b.KeyedDict({{"n1", record}});
    uint32_t message = b.Array({b.String("SDMessageProcessChanges"), b.String("com.apple.Notes"), records, b.True(),
                                b.String("___EmptyParameterString___")});
    return WriteFile(image + "/personal/com.apple.Notes.reply", b.Build(message));
}

bool DeepContactsReply(const std::string& image) {
    std::string deep = ferrule_test::NestedXml(100000);
    // NestedXml gives a whole document. Everything before the first array and from the closing
    // plist tag on is cut away, because the nested arrays are placed inside another document,
    // which may have only one declaration and one root.
    deep = deep.substr(deep.find("<array>"));
    deep = deep.substr(0, deep.rfind("</plist>"));
    const std::string reply = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
                                          "<string>SDMessageProcessChanges</string><string>") +
                              "com.apple.Contacts" + "</string><dict><key>1</key><dict><key>first name</key>" + deep +
                              "</dict></dict><false/><string>___EmptyParameterString___</string></array></plist>";
    return WriteFile(image + "/personal/com.apple.Contacts.reply", reply);
}

const char kFirstBatchLost[] = "the people of the first batch are lost; sub-records alone make no contact";
const char kRelayStillWorks[] = "the file relay is another service";
const char kNotesUntouched[] = "notes have one batch only: the fault never reaches them";

// The reads of a case run from top to bottom on one connection to the service, so a read with a
// count after a failing one shows that the device is still usable. The counts 3, 5 and 6 are the
// notes, bookmarks and conversations of the sample. Batches count from 0: a fault in batch 1
// leaves the people intact and damages the first sub-records.
const FaultCase kFaultCases[] = {
    {"RelayDenied", "d0000000000000000000000000000000000000d1", "denied", {{"ProductVersion", "8.1"}}, DenyRelay,
     {{ReadKind::kMessages, 0, "relay denied"}, {ReadKind::kNotes, 3, "the same device still syncs"}}},
    {"DamagedArchive", "e0000000000000000000000000000000000000e2", "damaged", {}, HalfArchive,
     {{ReadKind::kMessages, 0, "a damaged archive"}}},
    {"ArchiveBeyondItsBound", "e0000000000000000000000000000000000000e3", "bomb", {}, ArchiveBomb,
     {{ReadKind::kMessages, 0, "an archive that expands beyond its bound"}}},
    {"ArchiveDamagedAfterTheDatabase", "e0000000000000000000000000000000000000e4", "damaged-late", {},
     ArchiveCutAfterTheDatabase, {{ReadKind::kMessages, 0, "an archive damaged after the database"}}},
    {"RefusedSyncAndRelayServices", "f000000000000000000000000000000000000003", "refusing", {}, RefuseSyncAndRelay,
     {{ReadKind::kContacts, 0, "sync service refused"}, {ReadKind::kMessages, 0, "relay service refused"}}},
    {"RefusedDataClasses", "f0000000000000000000000000000000000000c1", "refuses-sync", {}, RefuseDataClasses,
     {{ReadKind::kContacts, 0, "data class refused"},
      {ReadKind::kNotes, 0, "data class refused"},
      {ReadKind::kBookmarks, 0, "data class refused"},
      {ReadKind::kMessages, 6, kRelayStillWorks}}},
    // Damaged sync replies end their step without records; the device stays
    // usable for the relay.
    {"SyncReplyZeroLength", "f0000000000000000000000000000000000000a0", "fault-ZeroLength", {},
     [](const std::string& image) { return SyncFault(image, "ZeroLength", 0); },
     {{ReadKind::kContacts, 0, kFirstBatchLost}, {ReadKind::kNotes, 0, "ZeroLength"}, {ReadKind::kMessages, 6, kRelayStillWorks}}},
    {"SyncReplyGarbage", "f0000000000000000000000000000000000000a1", "fault-Garbage", {},
     [](const std::string& image) { return SyncFault(image, "Garbage", 0); },
     {{ReadKind::kContacts, 0, kFirstBatchLost}, {ReadKind::kNotes, 0, "Garbage"}, {ReadKind::kMessages, 6, kRelayStillWorks}}},
    {"SyncReplyTruncated", "f0000000000000000000000000000000000000a2", "fault-Truncated", {},
     [](const std::string& image) { return SyncFault(image, "Truncated", 0); },
     {{ReadKind::kContacts, 0, kFirstBatchLost}, {ReadKind::kNotes, 0, "Truncated"}, {ReadKind::kMessages, 6, kRelayStillWorks}}},
    // The connection broke (or the device sent garbage) while later batches
    // of sub-records were still coming: the people of the first batch used to
    // come back as a complete list, without those values.
    {"ContactsTruncatedInBatch2", "f0000000000000000000000000000000000000b0", "late-fault-Truncated", {},
     [](const std::string& image) { return SyncFault(image, "Truncated", 2); },
     {{ReadKind::kContacts, 0, "Truncated in batch 2"}, {ReadKind::kNotes, 3, kNotesUntouched}}},
    {"ContactsGarbageInBatch1", "f0000000000000000000000000000000000000b1", "late-fault-Garbage", {},
     [](const std::string& image) { return SyncFault(image, "Garbage", 1); },
     {{ReadKind::kContacts, 0, "Garbage in batch 1"}, {ReadKind::kNotes, 3, kNotesUntouched}}},
    {"ContactsZeroLengthInBatch3", "f0000000000000000000000000000000000000b2", "late-fault-ZeroLength", {},
     [](const std::string& image) { return SyncFault(image, "ZeroLength", 3); },
     {{ReadKind::kContacts, 0, "ZeroLength in batch 3"}, {ReadKind::kNotes, 3, kNotesUntouched}}},
    {"ReplyAboveSixtyFourMebibytes", "f0000000000000000000000000000000000000c2", "oversized", {}, OversizedNotesReply,
     {{ReadKind::kNotes, 0, "a reply above 64 MiB"}, {ReadKind::kBookmarks, 5, "the device stays usable"}}},
    {"NotesNestedTooDeeply", "f0000000000000000000000000000000000000d0", "deep-com.apple.Notes", {}, DeepNotesReply,
     {{ReadKind::kNotes, 0, "a note nested 100,000 levels deep"}}},
    {"ContactNestedTooDeeply", "f0000000000000000000000000000000000000d1", "deep-com.apple.Contacts", {},
     DeepContactsReply, {{ReadKind::kContacts, 0, "a contact nested 100,000 levels deep"}}},
};

}  // namespace

// Inherits the shared handset and the image helpers from the plain fixture and adds only the
// parameter, so both suites work with the same simulator and service table.
class FerruleDeviceFault : public FerruleDevice, public ::testing::WithParamInterface<FaultCase> {
protected:
    // Reads one kind from udid; the count the service gave (-1 when it did
    // not set one), with whether it gave a list at all.
    int ReadCount(ReadKind kind, const char* udid, bool* listed) {
        // Stays -1 if the service does not write it, which matches no expected count. The four
        // branches differ because each list type has its own read and release functions; the
        // release is also called when the read gave null.
        int count = -1;
        switch (kind) {
        case ReadKind::kContacts: {
            ContactRecord* list = service_->read_contacts(nullptr, udid, &count);
            *listed = list != nullptr;
            FerruleFreeContactList(list);
            break;
        }
        case ReadKind::kNotes: {
            NoteRecord* list = service_->read_notes(nullptr, udid, &count);
            *listed = list != nullptr;
            FerruleFreeNoteList(list);
            break;
        }
        case ReadKind::kBookmarks: {
            BookmarkNode* root = service_->read_bookmarks(nullptr, udid, &count);
            *listed = root != nullptr;
            FerruleFreeBookmarkTree(root);
            break;
        }
        // Read without a contact list, so the result depends on the relay alone and not on a sync
        // fault of the same device.
        case ReadKind::kMessages: {
            ChatRecord* list = service_->read_messages(nullptr, udid, &count, nullptr);
            *listed = list != nullptr;
            FerruleFreeChatList(list);
            break;
        }
        }
        return count;
    }
};

TEST_P(FerruleDeviceFault, GivesNoListForWhatFailedAndKeepsTheRest) {
    const FaultCase& c = GetParam();
    std::string image = MakeImage(c.image, c.udid, c.lockdown);
    ASSERT_FALSE(image.empty());
    // The fault is written before the device is attached, so it is already in place when the
    // simulator takes up the image.
    ASSERT_TRUE(c.prepare(image)) << "the fault could not be put on the image";
    Attach(image);
    // The faults do not keep the device from connecting. Waiting until it is listed ensures that a
    // count of 0 below comes from the fault and not from a device that is missing.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ListIds(service_), c.udid); }));
    for (const Read& read : c.reads) {
        bool listed = false;
        const int count = ReadCount(read.kind, c.udid, &listed);
        EXPECT_EQ(count, read.count) << read.why;
        // Ties the two results together: a count of 0 must come with null, and a positive count
        // with a list.
        EXPECT_EQ(listed, read.count > 0) << read.why;
    }
    EXPECT_FALSE(Exists(WorkingFolder(c.udid))) << "the working folder is removed after every read";
    Detach(c.udid);
}

// The case name becomes the last part of the test name, for example ".../RelayDenied". GoogleTest
// requires these names to be unique and to consist of letters, digits and underscores, which binds
// the name column of the table.
INSTANTIATE_TEST_SUITE_P(Devices, FerruleDeviceFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });
