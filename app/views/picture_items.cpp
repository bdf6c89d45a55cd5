// Picture items read from a MediaList.
#include "picture_items.h"

#include "text_util.h"

#include "podlink.h"

#include <cstdlib>

namespace {

// A missing key arrives here as null, and both null and a node of another type give an empty text,
// so callers can pass the result of a dictionary lookup unchecked. libplist hands out its own copy
// of the text, which must be released after the conversion.
wxString StringValue(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return wxString();
    char* text = nullptr;
    plist_get_string_val(node, &text);
    wxString value = WxFromUtf8(text);
    PodFreePlistString(text);
    return value;
}

// The size may be stored as an integer or as decimal text. Text is read up to its first non-digit,
// so "2048" gives 2048 and text without leading digits gives 0.
uint64_t NumberValue(plist_t node)
{
    if (node == nullptr)
        return 0;
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        const uint64_t value = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
        PodFreePlistString(text);
        return value;
    }
    default:
        return 0;
    }
}

}  // namespace

wxString PictureNameFromPath(const wxString& path)
{
    wxString name = path;
    name.Replace("\\", "/");
    name = name.AfterLast('/');
    // The search runs from the end: "IMG_0001.JPG" gives 8, and cutting there keeps the first
    // eight characters. A dot at position 0 is no extension, so such a name stays whole.
    const int dot = name.Find('.', true);
    if (dot != wxNOT_FOUND && dot > 0)
        name.Truncate(static_cast<size_t>(dot));
    return name;
}

std::vector<PictureItem> ReadPictureItems(plist_t list)
{
    std::vector<PictureItem> items;
    if (list == nullptr || plist_get_node_type(list) != PLIST_DICT)
        return items;
    plist_t array = plist_dict_get_item(list, "item");
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return items;
    items.reserve(plist_array_get_size(array));
    // Walked with an iterator: indexed access is linear per item in libplist.
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    if (iter == nullptr)
        return items;
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, iter, &item);
        if (item == nullptr)
            break;
        PictureItem picture;
        // An entry that is not a dictionary still adds an item with empty fields, which keeps item
        // positions equal to array positions.
        if (plist_get_node_type(item) == PLIST_DICT) {
            picture.path = StringValue(plist_dict_get_item(item, "path"));
            picture.time = StringValue(plist_dict_get_item(item, "time"));
            picture.size = NumberValue(plist_dict_get_item(item, "size"));
        }
        picture.name = PictureNameFromPath(picture.path);
        items.push_back(std::move(picture));
    }
    // The caller owns the iterator, and the loop's only exit leads here.
    std::free(iter);
    return items;
}
