// The sample device's personal data. Contacts: people in the first batch,
// their phones, e-mail addresses and postal addresses (several countries)
// spread over three more batches. Notes: plain, HTML and one without a
// content type. Bookmarks: top-level entries, two folders, a folder nested
// in a folder. Messages: an sms.db with chat, handle, chat_handle_join and
// message tables (phone and e-mail handles, both directions, non-ASCII).
#include "sample_personal.h"

#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace devicesim {
namespace {

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

// Stores the entity name first, then each field as a string node, so a field whose key repeats an
// earlier one would replace it. The dictionary takes over every node set into it. The caller owns
// the returned record until it puts it into a container of its own.
plist_t record(const char* entity, Fields fields) {
    plist_t r = plist_new_dict();
    plist_dict_set_item(r, "com.apple.syncservices.RecordEntityName", plist_new_string(entity));
    for (const auto& f : fields) plist_dict_set_item(r, f.first, plist_new_string(f.second));
    return r;
}

// Builds on record() and adds the link to the owner: "contact" is an array holding the person's
// key as a string, so person "1" gives contact = ["1"]. That string has to equal a key of the
// people dictionary in write_contacts() for the link to resolve; nothing here checks it.
plist_t sub_record(const char* entity, const char* person, Fields fields) {
    plist_t r = record(entity, fields);
    plist_t contact = plist_new_array();
    plist_array_append_item(contact, plist_new_string(person));
    plist_dict_set_item(r, "contact", contact);
    return r;
}

// Takes ownership of node and frees it whether or not the write succeeds, so callers must not use
// or free the tree afterwards. The result is true only when the whole XML text reached the file
// and the file closed without error.
bool write_plist(const std::string& path, plist_t node) {
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    // The XML is a separate buffer, so the tree can go before the check below; that way the early
    // return leaks nothing.
    plist_free(node);
    if (!xml) return false;
    FILE* f = fopen(path.c_str(), "wb");
    // A failed open and a short write both end up as false here.
    bool ok = f && fwrite(xml, 1, len, f) == len;
    // Buffered bytes may not reach the disk until fclose, so its result counts too. It stands left
    // of && so that the file is closed even when the write has already failed.
    if (f) ok = fclose(f) == 0 && ok;
    free(xml);
    return ok;
}

// Writes an array of four dictionaries: the people at index 0, then three batches whose records
// point back to them by key. The details of one person may be spread over several batches, so a
// reader has to collect all of them before a contact is complete.
bool write_contacts(const std::string& dir) {
    const char* person = "com.apple.contacts.Contact";
    const char* phone = "com.apple.contacts.Phone Number";
    const char* email = "com.apple.contacts.Email Address";
    const char* street = "com.apple.contacts.Street Address";

    // The keys of this dictionary are the person ids that the later sub_record() calls name.
    plist_t people = plist_new_dict();
    plist_dict_set_item(people, "1", record(person, {{"first name", "Eleanor"}, {"last name", "Vance"}}));
    plist_dict_set_item(people, "2", record(person, {{"first name", "Jürgen"}, {"last name", "Müller"}}));
    // Has a company name and no personal name, so a display name can come only from the company.
    plist_dict_set_item(people, "3", record(person, {{"company name", "Acme Widgets Ltd"}}));
    plist_dict_set_item(people, "4", record(person, {{"first name", "Akiko"}}));
    plist_dict_set_item(people, "5", record(person, {{"first name", "Wei"}, {"last name", "Li"}}));
    // The trailing tab and the leading spaces are stored as they stand; a reader that joins the
    // names without trimming does not get "Marco Rossi".
    plist_dict_set_item(people, "6", record(person, {{"first name", "Marco\t"}, {"last name", "  Rossi"}}));
    plist_dict_set_item(people, "7", record(person, {{"first name", "Claire"}, {"last name", "Dubois"},
                                                     {"job title", "Architecte"}}));
    // The ids jump from 7 to 10. Compared as strings, "10" sorts before "2"; compared as numbers,
    // it comes last.
    plist_dict_set_item(people, "10", record(person, {{"first name", "Tom"}, {"last name", "Baker"},
                                                      {"nickname", "TB"}}));

    plist_t batch1 = plist_new_dict();
    // Without its punctuation this number is +14155550132, the identifier of chats 1 and 6 in
    // kSmsSchema, so those conversations can be matched to this person.
    plist_dict_set_item(batch1, "p1", sub_record(phone, "1", {{"type", "mobile"}, {"value", "+1 (415) 555-0132"}}));
    plist_dict_set_item(batch1, "p2", sub_record(phone, "1", {{"type", "work"}, {"value", "415.555.0199"}}));
    plist_dict_set_item(batch1, "e1", sub_record(email, "1", {{"type", "home"}, {"value", "eleanor@example.com"}}));
    plist_dict_set_item(batch1, "a1", sub_record(street, "1", {{"type", "home"}, {"street", "1 Market St"},
                                                               {"city", "San Francisco"}, {"state", "CA"},
                                                               {"postal code", "94105"}, {"country", "USA"},
                                                               {"country code", "us"}}));

    plist_t batch2 = plist_new_dict();
    // Handle 2 in kSmsSchema holds the same number as "30 1234567", without +49. Comparing the
    // digits alone gives 49301234567 against 301234567, so a match needs the handle's country "de"
    // or a comparison of the endings.
    plist_dict_set_item(batch2, "p3", sub_record(phone, "2", {{"type", "mobile"}, {"value", "+49 30 1234567"}}));
    plist_dict_set_item(batch2, "a2", sub_record(street, "2", {{"type", "work"}, {"street", "Unter den Linden 5"},
                                                               {"city", "Berlin"}, {"state", "Berlin"},
                                                               {"postal code", "10117"}, {"country", "Deutschland"},
                                                               {"country code", "de"}}));
    // The reverse of p3: here the contact lacks the country code, while handle 3 in kSmsSchema has
    // it as "+81 90-1234-5678".
    plist_dict_set_item(batch2, "p4", sub_record(phone, "4", {{"type", "mobile"}, {"value", "90-1234-5678"}}));
    plist_dict_set_item(batch2, "a3", sub_record(street, "4", {{"type", "home"}, {"street", "1-2-3 Shibuya"},
                                                               {"city", "Shibuya-ku"}, {"state", "Tokyo"},
                                                               {"postal code", "150-0002"}, {"country", "Japan"},
                                                               {"country code", "jp"}}));
    // Carries "service" and "user" where phone and e-mail records carry "type" and "value".
    plist_dict_set_item(batch2, "i1", sub_record("com.apple.contacts.IM", "4", {{"service", "AIM"}, {"user", "akiko"}}));

    plist_t batch3 = plist_new_dict();
    plist_dict_set_item(batch3, "a4", sub_record(street, "5", {{"type", "work"}, {"street", "1 Jianguomen Ave"},
                                                               {"city", "Beijing"}, {"state", "Beijing"},
                                                               {"postal code", "100005"}, {"country", "China"},
                                                               {"country code", "cn"}}));
    plist_dict_set_item(batch3, "a5", sub_record(street, "6", {{"type", "home"}, {"street", "Via Roma 10"},
                                                               {"city", "Milano"}, {"state", "MI"},
                                                               {"postal code", "20121"}, {"country", "Italia"},
                                                               {"country code", "it"}}));
    plist_dict_set_item(batch3, "a6", sub_record(street, "7", {{"type", "work"}, {"street", "8 rue de Rivoli"},
                                                               {"city", "Paris"}, {"state", "IDF"},
                                                               {"postal code", "75004"}, {"country", "France"},
                                                               {"country code", "fr"}}));
    plist_dict_set_item(batch3, "e2", sub_record(email, "7", {{"type", "work"}, {"value", "claire@example.fr"}}));
    plist_dict_set_item(batch3, "e3", sub_record(email, "10", {{"type", "home"}, {"value", "tom@example.org"}}));
    plist_dict_set_item(batch3, "e4", sub_record(email, "10", {{"type", "work"}, {"value", "tbaker@example.co.uk"}}));
    // A second address for person 1, one batch after the first. Its "state" key is present but
    // empty, which differs from a missing key.
    plist_dict_set_item(batch3, "a7", sub_record(street, "1", {{"type", "work"}, {"street", "500 Howard St"},
                                                               {"city", "San Francisco"}, {"state", ""},
                                                               {"postal code", "94105"}, {"country", "USA"},
                                                               {"country code", "us"}}));
    // The people dictionary has no key "99", so this number belongs to no person.
    plist_dict_set_item(batch3, "p9", sub_record(phone, "99", {{"type", "mobile"}, {"value", "+1 555 0000"}}));
    plist_dict_set_item(batch3, "u1", sub_record("com.apple.contacts.URL", "10", {{"value", "https://example.org"}}));

    // Appending hands each batch to the array, and the order of the calls is the order in the
    // file. write_plist() then frees the whole tree through this one node.
    plist_t batches = plist_new_array();
    plist_array_append_item(batches, people);
    plist_array_append_item(batches, batch1);
    plist_array_append_item(batches, batch2);
    plist_array_append_item(batches, batch3);
    return write_plist(dir + "/com.apple.Contacts.plist", batches);
}

bool write_notes(const std::string& dir) {
    const char* note = "com.apple.notes.Note";
    plist_t batch = plist_new_dict();
    plist_dict_set_item(batch, "1", record(note, {{"subject", "Shopping"},
                                                  {"content", "Milk\nBread\nCoffee"},
                                                  {"contentType", "text/plain"}}));
    // The content is itself HTML, with its own &amp;. The XML writer escapes it once more, so the
    // file holds &amp;amp; and a plist parser gives back the string as written here.
    plist_dict_set_item(batch, "2", record(note, {{"subject", "Meeting — Q3"},
                                                  {"content", "<div><b>Agenda</b></div><div>Budget &amp; plans</div>"},
                                                  {"contentType", "text/html"}}));
    // Leaves out "contentType" altogether, so a reader has to choose a default for this note.
    plist_dict_set_item(batch, "3", record(note, {{"subject", "Passwords hint"}, {"content", "ask Jürgen"}}));
    plist_t batches = plist_new_array();
    plist_array_append_item(batches, batch);
    return write_plist(dir + "/com.apple.Notes.plist", batches);
}

// A null url or parent leaves its key out instead of storing an empty value: folders have no
// "url", and top-level entries have no "parent". The parent is an array with one id, in the same
// form as "contact" in sub_record().
plist_t bookmark(const char* entity, const char* name, const char* url, const char* parent, int position) {
    plist_t r = record(entity, {{"name", name}});
    if (url) plist_dict_set_item(r, "url", plist_new_string(url));
    if (parent) {
        plist_t p = plist_new_array();
        plist_array_append_item(p, plist_new_string(parent));
        plist_dict_set_item(r, "parent", p);
    }
    // Stored as an unsigned integer node, unlike the string fields, so position must not be
    // negative: the cast would turn -1 into a huge value.
    plist_dict_set_item(r, "position", plist_new_uint(static_cast<uint64_t>(position)));
    return r;
}

// Parents are named by their key within this same batch. Positions count separately under each
// parent: the top level runs Favorites 0, Wikipedia 1, Work 2, and inside Work come Wiki (intern)
// 0 and Projects 1.
bool write_bookmarks(const std::string& dir) {
    const char* folder = "com.apple.bookmarks.Folder";
    const char* mark = "com.apple.bookmarks.Bookmark";
    plist_t batch = plist_new_dict();
    plist_dict_set_item(batch, "b1", bookmark(folder, "Favorites", nullptr, nullptr, 0));
    // The key order and the position order disagree on purpose of sorting: by position, Debian (1)
    // comes before Apple (2). The positions in this folder also start at 1, not 0.
    plist_dict_set_item(batch, "b2", bookmark(mark, "Apple", "https://www.apple.com/", "b1", 2));
    plist_dict_set_item(batch, "b3", bookmark(mark, "Debian", "https://www.debian.org/", "b1", 1));
    plist_dict_set_item(batch, "b4", bookmark(mark, "Wikipedia", "https://www.wikipedia.org/", nullptr, 1));
    plist_dict_set_item(batch, "b5", bookmark(folder, "Work", nullptr, nullptr, 2));
    plist_dict_set_item(batch, "b6", bookmark(folder, "Projects", nullptr, "b5", 1));
    // The deepest entry: b7 lies in b6 (Projects), which lies in b5 (Work).
    plist_dict_set_item(batch, "b7", bookmark(mark, "Tracker", "https://tracker.example.com/", "b6", 0));
    plist_dict_set_item(batch, "b8", bookmark(mark, "Wiki (intern)", "https://wiki.example.com/", "b5", 0));
    plist_t batches = plist_new_array();
    plist_array_append_item(batches, batch);
    return write_plist(dir + "/com.apple.Bookmarks.plist", batches);
}

// chat_message_join stays empty, so a message reaches its chat only through handle_id and
// chat_handle_join. Handle 1 is joined to chats 1 and 6, so messages 1 and 2 lead to both, and
// only the service column (SMS) singles out chat 1. Chat 5 has no handle, and handle 5 has no
// chat, which leaves message 8 without a conversation. On sent messages handle_id names the
// recipient. Message 5 has the date 0.
constexpr const char* kSmsSchema = R"SQL(
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
                     service TEXT NOT NULL, uncanonicalized_id TEXT);
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
                   state INTEGER, account_id TEXT, chat_identifier TEXT, service_name TEXT,
                   display_name TEXT);
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
                               handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE,
                               UNIQUE(chat_id, handle_id));
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
                      handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, date_read INTEGER,
                      is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0);
CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, PRIMARY KEY (chat_id, message_id));

INSERT INTO handle VALUES (1, '+1 415-555-0132', 'us', 'SMS', NULL);
INSERT INTO handle VALUES (2, '30 1234567', 'de', 'SMS', NULL);
INSERT INTO handle VALUES (3, '+81 90-1234-5678', 'jp', 'SMS', NULL);
INSERT INTO handle VALUES (4, 'claire@example.fr', 'fr', 'iMessage', NULL);
INSERT INTO handle VALUES (5, '+44 20 7946 0000', 'gb', 'SMS', NULL);

INSERT INTO chat VALUES (1, 'SMS;-;+14155550132', 45, 3, 'p:0', '+14155550132', 'SMS', NULL);
INSERT INTO chat VALUES (2, 'SMS;-;301234567', 45, 3, 'p:0', '301234567', 'SMS', NULL);
INSERT INTO chat VALUES (3, 'SMS;-;+819012345678', 45, 3, 'p:0', '+819012345678', 'SMS', NULL);
INSERT INTO chat VALUES (4, 'iMessage;-;claire@example.fr', 45, 3, 'e:', 'claire@example.fr', 'iMessage', NULL);
INSERT INTO chat VALUES (5, 'SMS;-;empty', 45, 3, 'p:0', 'empty', 'SMS', NULL);
INSERT INTO chat VALUES (6, 'iMessage;-;+14155550132', 45, 3, 'e:', '+14155550132', 'iMessage', NULL);

INSERT INTO chat_handle_join VALUES (1, 1);
INSERT INTO chat_handle_join VALUES (2, 2);
INSERT INTO chat_handle_join VALUES (3, 3);
INSERT INTO chat_handle_join VALUES (4, 4);
INSERT INTO chat_handle_join VALUES (6, 1);

INSERT INTO message VALUES (1, 'm1', 'Hi Eleanor, are we still on for lunch?', 1, 'SMS', 420000000, 0, 1, 1);
INSERT INTO message VALUES (2, 'm2', 'Yes! 12:30 at the usual place.', 1, 'SMS', 420000060, 0, 0, 1);
INSERT INTO message VALUES (3, 'm3', 'Grüße aus Berlin 🎉', 2, 'SMS', 420003600, 0, 0, 1);
INSERT INTO message VALUES (4, 'm4', 'Danke, Jürgen!', 2, 'SMS', 420003700, 0, 1, 1);
INSERT INTO message VALUES (5, 'm5', 'こんにちは、元気ですか？', 3, 'SMS', 0, 0, 0, 1);
INSERT INTO message VALUES (6, 'm6', 'Les plans sont prêts.', 4, 'iMessage', 420010000, 0, 0, 1);
INSERT INTO message VALUES (7, 'm7', 'Merci Claire', 4, 'iMessage', 420010100, 0, 1, 1);
INSERT INTO message VALUES (8, 'm8', 'Nobody reads this', 5, 'SMS', 420020000, 0, 0, 1);
)SQL";

// Creates the database from scratch and fills it with kSmsSchema. The folder has to exist already,
// because SQLite creates the file but not its parent directories.
bool write_sms_db(const std::string& path) {
    // The schema uses plain CREATE TABLE, which would fail on tables left from an earlier run. A
    // missing file is the normal first case, so the result is not looked at.
    remove(path.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must still be closed;
        // closing a null handle does nothing.
        sqlite3_close(db);
        return false;
    }
    // Runs the statements in order and stops at the first error. No transaction surrounds them, so
    // those already run stay in the file when a later one fails.
    bool ok = sqlite3_exec(db, kSmsSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Each level is created inside the one before it, so {"personal", "UserDatabases"} makes
// base/personal and then base/personal/UserDatabases. The base itself must already exist.
bool make_dirs(const std::string& base, std::initializer_list<const char*> levels) {
    std::string path = base;
    for (const char* l : levels) {
        path += "/";
        path += l;
        // An existing directory counts as success, which lets the sample be written again over an
        // earlier one.
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

bool write_sample_personal(const std::string& image_dir) {
    std::string dir = image_dir + "/personal";
    // Must come before the writers, since none of them creates folders. The single chain covers
    // both personal itself, where the plists go, and the deep folder of sms.db.
    if (!make_dirs(image_dir, {"personal", "UserDatabases", "var", "mobile", "Library", "SMS"})) return false;
    // Stops at the first writer that fails; files written before it remain on disk.
    return write_contacts(dir) && write_notes(dir) && write_bookmarks(dir) &&
           write_sms_db(dir + "/UserDatabases/var/mobile/Library/SMS/sms.db");
}

}  // namespace devicesim
