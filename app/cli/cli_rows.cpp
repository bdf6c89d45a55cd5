// Rows of qff's categories, read from a device slot, and their text and
// JSON forms.
#include "cli_rows.h"

#include <wx/string.h>

#include <cstdlib>

#include "podlink.h"
#include "text_util.h"

namespace {

using Json = nlohmann::ordered_json;

// A string member of a dictionary (UTF-8), or "".
std::string DictText(plist_t dict, const char* key) {
    // The node found by plist_dict_get_item still belongs to the dictionary and is not freed here,
    // while plist_get_string_val hands out a new copy that is released once `value` holds its
    // text. A null dictionary, a missing key and a node of another type all give "", so callers
    // need no checks.
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::string();
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::string();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text ? text : "";
    PodFreePlistString(text);
    return value;
}

// An unsigned member given as a number or as a decimal string; absent for
// anything else (the books' "time" is "", for example).
std::optional<uint64_t> DictNumber(plist_t dict, const char* key) {
    // Absent and zero stay apart: the text "0" gives 0, while a missing key, an empty text, "12a"
    // or "-1" gives no value.
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr) return std::nullopt;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value;
    }
    if (plist_get_node_type(node) == PLIST_STRING) {
        const std::string text = DictText(dict, key);
        // The digit test is needed because strtoull would skip blanks, accept a sign and stop
        // silently at the first other character. The largest 64-bit value, 18446744073709551615,
        // has 20 digits; a greater 20-digit text makes strtoull return that maximum.
        if (text.empty() || text.size() > 20 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::strtoull(text.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

uint64_t DictUint(plist_t dict, const char* key) {
    return DictNumber(dict, key).value_or(0);
}

// The dictionaries of an "item" array, in order.
std::vector<plist_t> Items(plist_t container) {
    // The returned pointers are borrowed from `container` and last only as long as it does. Null,
    // a container of another type or a missing array gives an empty list, which is how an absent
    // category ends up with no rows.
    std::vector<plist_t> items;
    if (container == nullptr || plist_get_node_type(container) != PLIST_DICT) return items;
    plist_t array = plist_dict_get_item(container, "item");
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return items;
    const uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        plist_t item = plist_array_get_item(array, i);
        if (item != nullptr && plist_get_node_type(item) == PLIST_DICT) items.push_back(item);
    }
    return items;
}

// The dictionaries of a plain array (book catalogues, playlists).
std::vector<plist_t> Elements(plist_t array) {
    // Here the argument is itself the array, where Items looks one up under "item". AddGroups uses
    // both: this one for the groups, Items for the entries inside each group.
    std::vector<plist_t> elements;
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return elements;
    const uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        plist_t element = plist_array_get_item(array, i);
        if (element != nullptr && plist_get_node_type(element) == PLIST_DICT)
            elements.push_back(element);
    }
    return elements;
}

CliRow MediaRow(plist_t item, bool voice_memo) {
    CliRow row;
    // A voice memo shows its name, or its title when it has none.
    row.title = voice_memo ? DictText(item, "name") : std::string();
    if (row.title.empty()) row.title = DictText(item, "title");
    row.artist = DictText(item, "artist");
    row.album = DictText(item, "album");
    row.genre = DictText(item, "genre");
    row.path = DictText(item, "path");
    row.size = DictNumber(item, "size");
    const std::optional<uint64_t> milliseconds = DictNumber(item, "time");
    // The division drops the fraction: 215999 milliseconds give 215 seconds. An item without a
    // usable time keeps `duration` absent, which becomes an empty cell in text and 0 in JSON.
    if (milliseconds) row.duration = *milliseconds / 1000;
    return row;
}

// The window's picture title: the file name without folder, and without
// its extension unless nothing precedes the last dot.
std::string PictureName(std::string path) {
    // `path` is a copy, so the slashes change only for finding the name and the row's own path
    // keeps its backslashes.
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // For "DCIM/100APPLE/IMG_0001.JPG" the name is "IMG_0001.JPG", its last dot is at 8 and
    // "IMG_0001" remains. "a.b.jpg" gives "a.b"; ".hidden" has its dot at 0 and stays whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// The title is derived from the path and not read from the item. Artist and album stay empty, so
// --match can only succeed on the title.
CliRow PictureRow(plist_t item) {
    CliRow row;
    row.path = DictText(item, "path");
    row.title = PictureName(row.path);
    row.size = DictNumber(item, "size");
    return row;
}

// Building a std::string from a null pointer is undefined, so record texts pass through here and
// null becomes "".
std::string Text(const char* text) {
    return text ? text : "";
}

void AddMediaList(std::vector<CliRow>& rows, MediaList list, bool voice_memo) {
    for (plist_t item : Items(list)) rows.push_back(MediaRow(item, voice_memo));
}

// Flattens the groups: each item repeats its group's name, a group without items gives no row, and
// an item held by two playlists gives a row for each. `name_key` is the key under which the group
// dictionary holds its name.
void AddGroups(std::vector<CliRow>& rows, plist_t groups, const char* name_key) {
    for (plist_t group : Elements(groups)) {
        const std::string name = DictText(group, name_key);
        for (plist_t item : Items(group)) {
            CliRow row = MediaRow(item, false);
            row.group = name;
            rows.push_back(std::move(row));
        }
    }
}

void AddPictures(std::vector<CliRow>& rows, MediaList list) {
    for (plist_t item : Items(list)) rows.push_back(PictureRow(item));
}

// Keeps the order of contact_index and does no sorting of its own. Each value node fills the
// column its kind names; other kinds are ignored, and a column without a node stays empty.
void AddContacts(std::vector<CliRow>& rows, const DeviceSlot& slot) {
    for (ContactRecord* contact : slot.contact_index) {
        if (contact == nullptr) continue;
        CliRow row;
        row.title = Text(contact->name);
        for (const ContactValue* value = contact->values; value != nullptr; value = value->next) {
            const std::string kind = Text(value->kind);
            if (kind == "phone")
                row.phones = Text(value->value);
            else if (kind == "email")
                row.emails = Text(value->value);
            else if (kind == "address")
                row.addresses = Text(value->value);
        }
        row.record = contact;
        rows.push_back(std::move(row));
    }
}

void AddMessages(std::vector<CliRow>& rows, const DeviceSlot& slot) {
    for (ChatRecord* chat = slot.messages; chat != nullptr; chat = chat->next) {
        CliRow row;
        row.title = Text(chat->title);
        row.contact = Text(chat->contact_name);
        // A negative count becomes 0; cast directly, -1 would turn into 18446744073709551615.
        row.count = chat->message_count > 0 ? static_cast<uint64_t>(chat->message_count) : 0;
        row.record = chat;
        rows.push_back(std::move(row));
    }
}

void AddNotes(std::vector<CliRow>& rows, const DeviceSlot& slot) {
    for (NoteRecord* note = slot.notes; note != nullptr; note = note->next) {
        CliRow row;
        row.title = Text(note->subject);
        // Content and content type are copied because CliRowMatches searches them; neither the
        // text nor the JSON form shows them.
        row.content = Text(note->content);
        row.content_type = Text(note->contentType);
        row.record = note;
        rows.push_back(std::move(row));
    }
}

// Depth-first, every node with an address; folders and the root give no
// row of their own. The walk keeps its own stack so that a deep tree cannot
// exhaust the thread's stack.
void AddBookmarks(std::vector<CliRow>& rows, const DeviceSlot& slot) {
    std::vector<BookmarkNode*> stack;
    if (slot.bookmarks != nullptr) stack.push_back(slot.bookmarks);
    while (!stack.empty()) {
        BookmarkNode* node = stack.back();
        stack.pop_back();
        if (node->url != nullptr && node->url[0] != '\0') {
            CliRow row;
            row.title = Text(node->name);
            // This is the name of the direct parent only, not the whole folder path; a node
            // without a parent gets "".
            row.folder = node->parent ? Text(node->parent->name) : std::string();
            row.url = node->url;
            row.record = node;
            rows.push_back(std::move(row));
        }
        std::vector<BookmarkNode*> children;
        for (BookmarkNode* child = node->first_child; child != nullptr; child = child->next)
            children.push_back(child);
        // Children are pushed in reverse because the last element is popped first. For a root with
        // children A and B, where A holds A1, the stack runs [root], [B, A], [B, A1], [B], so the
        // visit is root, A, A1, B: list order, with a folder's contents before its next sibling.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
}

// `lower_needle` must already be lower-cased, since only `text` is converted here.
bool Contains(const std::string& text, const std::string& lower_needle) {
    return CliLower(text).find(lower_needle) != std::string::npos;
}

// A filter that was not given passes every row, but one given as an empty text is still a filter
// and passes only rows whose field is empty.
bool SameText(const std::string& text, const std::optional<std::string>& wanted) {
    return !wanted || CliLower(text) == CliLower(*wanted);
}

// One line's cell: tabs and line breaks would break the columns.
std::string Cell(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string NumberCell(const std::optional<uint64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

// Texts must go through Cell first, as nothing is replaced here. An empty cell keeps its tab, so
// {"a", "", "c"} puts two tabs between a and c and later columns hold their place.
void WriteLine(std::FILE* out, const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += '\t';
        line += cells[i];
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}

// "a;b;c" as ["a", "b", "c"]; empty parts are dropped.
Json SplitValues(const std::string& joined) {
    Json values = Json::array();
    size_t start = 0;
    // For "a;;b" the parts are "a" at 0, an empty one at 2, which is skipped, and "b" at 3; then
    // start is 5, past the size of 4, and the loop ends. An empty text takes one pass and gives an
    // empty array.
    while (start <= joined.size()) {
        size_t end = joined.find(';', start);
        if (end == std::string::npos) end = joined.size();
        if (end > start) values.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return values;
}

}  // namespace

// The text is decoded before its case is changed, because a byte-wise conversion cannot handle
// letters that take several bytes in UTF-8.
std::string CliLower(const std::string& utf8) {
    return ToUtf8(WxFromUtf8(utf8.c_str()).Lower());
}

// Ties each category to its slot field and its row builder. The switch has no default, so a new
// category without a case here gives an empty list and no error.
std::vector<CliRow> BuildCliRows(const DeviceSlot& slot, CliCategory category) {
    std::vector<CliRow> rows;
    switch (category) {
        case CliCategory::kMusic:
            AddMediaList(rows, slot.music, false);
            break;
        case CliCategory::kMovies:
            AddMediaList(rows, slot.movies, false);
            break;
        case CliCategory::kTvShows:
            AddMediaList(rows, slot.tv_shows, false);
            break;
        case CliCategory::kPodcasts:
            AddMediaList(rows, slot.podcasts, false);
            break;
        case CliCategory::kAudiobooks:
            AddMediaList(rows, slot.audiobooks, false);
            break;
        case CliCategory::kBooks:
            AddGroups(rows, slot.books, "catalog");
            break;
        case CliCategory::kRingtones:
            AddMediaList(rows, slot.ringtones, false);
            break;
        case CliCategory::kPlaylists:
            AddGroups(rows, slot.playlists, "name");
            break;
        case CliCategory::kVoiceMemos:
            AddMediaList(rows, slot.voice_memos, true);
            break;
        case CliCategory::kCameraRoll:
            AddPictures(rows, slot.camera_roll);
            break;
        case CliCategory::kPhotos:
            AddPictures(rows, slot.photos);
            break;
        case CliCategory::kContacts:
            AddContacts(rows, slot);
            break;
        case CliCategory::kMessages:
            AddMessages(rows, slot);
            break;
        case CliCategory::kNotes:
            AddNotes(rows, slot);
            break;
        case CliCategory::kBookmarks:
            AddBookmarks(rows, slot);
            break;
    }
    return rows;
}

// The filters and --match must all pass. Catalogue and playlist are both compared with `group`,
// since a row has just one grouping name.
bool CliRowMatches(const CliRow& row, CliRowShape shape, const CliOptions& options) {
    if (!SameText(row.genre, options.genre) || !SameText(row.artist, options.artist) ||
        !SameText(row.album, options.album) || !SameText(row.group, options.catalog) ||
        !SameText(row.group, options.playlist))
        return false;
    if (!options.match || options.match->empty()) return true;
    const std::string needle = CliLower(*options.match);
    // Holds pointers to the row's own texts, so nothing is copied. Some of them, such as a note's
    // content, a conversation's contact or a bookmark's folder, are not in the text output, so a
    // listed line need not show what matched.
    std::vector<const std::string*> texts;
    switch (shape) {
        case CliRowShape::kMedia:
        case CliRowShape::kPicture:
            texts = {&row.title, &row.artist, &row.album};
            break;
        case CliRowShape::kContact:
            texts = {&row.title, &row.phones, &row.emails, &row.addresses};
            break;
        case CliRowShape::kMessage:
            texts = {&row.contact, &row.title};
            break;
        case CliRowShape::kNote:
            texts = {&row.title, &row.content, &row.content_type};
            break;
        case CliRowShape::kBookmark:
            texts = {&row.title, &row.folder, &row.url};
            break;
    }
    for (const std::string* text : texts) {
        if (Contains(*text, needle)) return true;
    }
    return false;
}

void WriteCliRowsText(std::FILE* out, const std::vector<CliRow>& rows,
                      const CliCategoryInfo& category) {
    for (const CliRow& row : rows) {
        std::vector<std::string> cells;
        switch (category.shape) {
            case CliRowShape::kMedia:
            case CliRowShape::kPicture:
                // The category decides this and not the row, so a group with an empty name still
                // gets its cell and the title stays in the second column.
                if (category.grouped) cells.push_back(Cell(row.group));
                for (const std::string* text : {&row.title, &row.artist, &row.album, &row.genre})
                    cells.push_back(Cell(*text));
                cells.push_back(NumberCell(row.size));
                cells.push_back(NumberCell(row.duration));
                cells.push_back(Cell(row.path));
                break;
            case CliRowShape::kContact:
                cells = {Cell(row.title), Cell(row.phones), Cell(row.emails), Cell(row.addresses)};
                break;
            case CliRowShape::kMessage:
                cells = {Cell(row.title), std::to_string(row.count)};
                break;
            case CliRowShape::kNote:
                // AddNotes leaves the date empty, so the line ends with a tab and an empty second
                // cell.
                cells = {Cell(row.title), Cell(row.date)};
                break;
            case CliRowShape::kBookmark:
                cells = {Cell(row.title), Cell(row.url)};
                break;
        }
        WriteLine(out, cells);
    }
}

// ordered_json keeps insertion order, so moving an assignment changes the output. Texts are stored
// without Cell because JSON escapes tabs and line breaks itself.
nlohmann::ordered_json CliRowsJson(const std::vector<CliRow>& rows,
                                   const CliCategoryInfo& category) {
    Json array = Json::array();
    for (const CliRow& row : rows) {
        Json object = Json::object();
        switch (category.shape) {
            case CliRowShape::kMedia:
            case CliRowShape::kPicture:
                if (category.category == CliCategory::kBooks)
                    object["catalog"] = row.group;
                else if (category.category == CliCategory::kPlaylists)
                    object["playlist"] = row.group;
                object["title"] = row.title;
                object["artist"] = row.artist;
                object["album"] = row.album;
                object["genre"] = row.genre;
                // Absent values are written as 0 so that each object has both members; unlike in
                // the text form, unknown and zero look alike here.
                object["size"] = row.size.value_or(0);
                object["duration"] = row.duration.value_or(0);
                object["path"] = row.path;
                break;
            case CliRowShape::kContact:
                object["name"] = row.title;
                // The joined text is taken apart again: "1;2" becomes two elements, and a contact
                // without phones gets an empty array, not a missing member.
                object["phones"] = SplitValues(row.phones);
                object["emails"] = SplitValues(row.emails);
                object["addresses"] = SplitValues(row.addresses);
                break;
            case CliRowShape::kMessage:
                object["title"] = row.title;
                object["contact"] = row.contact;
                object["count"] = row.count;
                break;
            case CliRowShape::kNote:
                object["title"] = row.title;
                object["date"] = row.date;
                break;
            case CliRowShape::kBookmark:
                object["title"] = row.title;
                object["folder"] = row.folder;
                object["url"] = row.url;
                break;
        }
        array.push_back(std::move(object));
    }
    return array;
}

// Missing facts do not fail the call: even with a null slot.info the texts become empty and the
// numbers 0.
CliDeviceInfo ReadCliDeviceInfo(const DeviceSlot& slot) {
    CliDeviceInfo info;
    info.udid = ToUtf8(slot.id);
    info.name = ToUtf8(slot.name);
    info.type = DictText(slot.info, "Type");
    if (slot.type == "path") {
        // An iPod mounted as a drive: say so, beside the model the drive's
        // own files name ("iPod Classic 80GB (disk mode)").
        info.type = (info.type.empty() ? std::string("iPod") : info.type) + " (disk mode)";
    }
    info.version = DictText(slot.info, "Version");
    info.serial = DictText(slot.info, "SerialNumber");
    info.capacity = DictUint(slot.info, "Catacity");
    info.available = DictUint(slot.info, "Available");
    info.audio = DictUint(slot.info, "Audio");
    info.video = DictUint(slot.info, "Video");
    info.photos = DictUint(slot.info, "Photos");
    info.others = DictUint(slot.info, "Others");
    // This count comes from the camera-roll dictionary that BuildCliRows also reads, not from
    // slot.info.
    info.cloud_only_pictures = DictUint(slot.camera_roll, "cloud_only");
    return info;
}

void WriteCliDevicesText(std::FILE* out, const std::vector<CliDeviceInfo>& devices) {
    for (const CliDeviceInfo& device : devices)
        WriteLine(out,
                  {Cell(device.udid), Cell(device.name), Cell(device.type), Cell(device.version)});
}

nlohmann::ordered_json CliDevicesJson(const std::vector<CliDeviceInfo>& devices) {
    Json array = Json::array();
    for (const CliDeviceInfo& device : devices) {
        Json object = Json::object();
        object["udid"] = device.udid;
        object["name"] = device.name;
        object["type"] = device.type;
        object["version"] = device.version;
        array.push_back(std::move(object));
    }
    return array;
}

void WriteCliInfoText(std::FILE* out, const CliDeviceInfo& info) {
    // Cell keeps a value that holds a line break from spilling into a line that could pass for
    // another key.
    auto text = [out](const char* key, const std::string& value) {
        std::fprintf(out, "%s: %s\n", key, Cell(value).c_str());
    };
    // The cast makes the argument fit %llu whatever type uint64_t is on the platform. The
    // temporaries made from SizeText live until fprintf returns, so the pointer stays valid for
    // the call.
    auto bytes = [out](const char* key, uint64_t value) {
        std::fprintf(out, "%s: %llu (%s)\n", key, static_cast<unsigned long long>(value),
                     static_cast<const char*>(SizeText(value).utf8_str()));
    };
    text("name", info.name);
    text("type", info.type);
    text("version", info.version);
    text("serial number", info.serial);
    bytes("capacity", info.capacity);
    bytes("available", info.available);
    bytes("audio", info.audio);
    bytes("video", info.video);
    bytes("photos", info.photos);
    bytes("others", info.others);
    // Prints the available figure again under a second key; CliInfoJson gives it once, as
    // "available".
    bytes("free", info.available);
    if (info.cloud_only_pictures != 0)
        std::fprintf(out, "camera roll in iCloud only: %llu\n",
                     static_cast<unsigned long long>(info.cloud_only_pictures));
}

nlohmann::ordered_json CliInfoJson(const CliDeviceInfo& info) {
    Json object = Json::object();
    object["name"] = info.name;
    object["type"] = info.type;
    object["version"] = info.version;
    object["serial"] = info.serial;
    object["capacity"] = info.capacity;
    object["available"] = info.available;
    object["audio"] = info.audio;
    object["video"] = info.video;
    object["photos"] = info.photos;
    object["others"] = info.others;
    // The member is left out when the count is 0, so a reader has to take its absence as 0.
    if (info.cloud_only_pictures != 0) object["camera_roll_cloud_only"] = info.cloud_only_pictures;
    return object;
}

void WriteCliJson(std::FILE* out, const nlohmann::ordered_json& document) {
    // Indents by 2 and, through `false`, leaves non-ASCII letters unescaped. The default error
    // handler would throw on invalid UTF-8.
    const std::string text =
        document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}
