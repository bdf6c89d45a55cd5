// The book list of the AFC backend: two catalogs, "UserBook" and
// "PurchaseBook", each merged from the music database's books and the
// device's book catalogue, the earlier source winning for a device path.
#include "afc_backend.h"
#include "afc_table.h"
#include "media_catalog.h"
#include "media_common.h"

#include <cstring>
#include <unordered_set>

namespace podlink {
namespace {

const char kNone[] = "(None)";

plist_t new_catalog(const char* name)
{
    plist_t catalog = plist_new_dict();
    plist_dict_set_item(catalog, "catalog", plist_new_string(name));
    plist_dict_set_item(catalog, "number", plist_new_uint(0));
    plist_dict_set_item(catalog, "item", plist_new_array());
    return catalog;
}

std::string item_path(plist_t item)
{
    return dict_string(item, "path").value_or(std::string());
}

// Appends a copy of each item of list whose "path" the catalog does not
// hold yet, then recounts the catalog. A null list merges nothing.
void merge_into(plist_t catalog, plist_t list)
{
    plist_t source = dict_child(list, "item", PLIST_ARRAY);
    plist_t target = dict_child(catalog, "item", PLIST_ARRAY);
    if (!target)
        return;
    std::unordered_set<std::string> held;
    for_each_array_item(target, [&](plist_t item) {
        held.insert(item_path(item));
        return true;
    });
    for_each_array_item(source, [&](plist_t item) {
        if (held.insert(item_path(item)).second)
            plist_array_append_item(target, plist_copy(item));
        return true;
    });
    plist_dict_set_item(catalog, "number", plist_new_uint(plist_array_get_size(target)));
}

plist_t string_or_none(plist_t book, const char* key)
{
    const std::optional<std::string> value = dict_string(book, key);
    return plist_new_string(value && !value->empty() ? value->c_str() : kNone);
}

// One book catalogue file ("Books.plist" or "Purchases.plist"): its "Books"
// array as {"catalog", "number", "item"}, or null.
plist_t read_catalogue(const std::string& local, const char* catalog, const std::string& folder)
{
    PlistOwner root(read_plist_file(local));
    plist_t books = dict_child(root.get(), "Books", PLIST_ARRAY);
    if (!books || plist_array_get_size(books) == 0)
        return nullptr;
    plist_t list = new_catalog(catalog);
    plist_t items = dict_child(list, "item", PLIST_ARRAY);
    // Entries that are not dictionaries describe no book and are skipped.
    uint64_t count = 0;
    for_each_array_item(books, [&](plist_t book) {
        if (plist_get_node_type(book) != PLIST_DICT)
            return true;
        plist_t item = plist_new_dict();
        plist_dict_set_item(item, "title", plist_new_string(dict_string(book, "Name").value_or("").c_str()));
        plist_dict_set_item(item, "time", plist_new_string(""));
        plist_dict_set_item(item, "artist", string_or_none(book, "Artist"));
        plist_dict_set_item(item, "album", string_or_none(book, "Album"));
        plist_dict_set_item(item, "rating", plist_new_string(""));
        plist_dict_set_item(item, "genre", string_or_none(book, "Genre"));
        const std::optional<std::string> path = dict_string(book, "Path");
        plist_dict_set_item(item, "path", plist_new_string(path ? (folder + *path).c_str() : ""));
        plist_array_append_item(items, item);
        ++count;
        return true;
    });
    plist_dict_set_item(list, "number", plist_new_uint(count));
    return list;
}

}  // namespace

namespace afc {

plist_t list_books(PodDeviceOps* ops)
{
    const auto pairs = database_group(ops, "BookDb");
    if (pairs.empty())
        return nullptr;
    plist_t own = new_catalog("UserBook");
    plist_t bought = new_catalog("PurchaseBook");
    plist_t result = plist_new_array();
    plist_array_append_item(result, own);
    plist_array_append_item(result, bought);

    for (const auto& pair : pairs) {
        if (pair.first == 0) {
            const SharedMediaDatabase db = table_media_database(ops);
            PlistOwner own_books(build_media_list(db.get(), kKindOwnBooks));
            merge_into(own, own_books.get());
            PlistOwner bought_books(build_media_list(db.get(), kKindPurchasedBooks));
            merge_into(bought, bought_books.get());
        } else if (pair.first == 2 || pair.first == 3) {
            const std::string local = cache_copy_path(ops, pair.second);
            const std::string base = "/" + base_name(local);
            PlistOwner catalogue;
            if (base == "/Books.plist")
                catalogue.reset(read_catalogue(local, "UserBook", "/Books/"));
            else if (base == "/Purchases.plist")
                catalogue.reset(read_catalogue(local, "PurchaseBook", "/Books/Purchases/"));
            if (!catalogue)
                continue;
            const bool user = dict_string(catalogue.get(), "catalog").value_or("") == "UserBook";
            merge_into(user ? own : bought, catalogue.get());
        }
    }
    return result;
}

}  // namespace afc
}  // namespace podlink
