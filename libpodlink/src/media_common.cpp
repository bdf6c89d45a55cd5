// Shared helpers of the list readers (see media_common.h).
#include "media_common.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

namespace podlink {

// Reads local files whole, reads typed values out of property-list dictionaries and assembles the
// list shape that the readers share. The dictionary getters accept a null or wrongly typed node
// and answer with nothing, so lookups can be chained without checks in between. Nodes from
// dict_child and media_list_items are borrowed from their parent, while read_plist_file and
// new_media_list return trees the caller must free.
bool read_local_file(const std::string& path, std::string& out, uint64_t max_bytes)
{
    out.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, hence the sign test before the cast. The limit is checked before
    // resize, so an oversized file costs no memory.
    if (size < 0 || uint64_t(size) > max_bytes)
        return false;
    in.seekg(0, std::ios::beg);
    out.resize(size_t(size));
    // An empty file skips the read and succeeds with an empty out.
    if (size > 0 && !in.read(&out[0], size)) {
        out.clear();
        return false;
    }
    return true;
}

plist_t read_plist_file(const std::string& path)
{
    std::string bytes;
    if (!read_local_file(path, bytes))
        return nullptr;
    return parse_plist_bytes(bytes);
}

std::optional<std::string> dict_string(plist_t dict, const char* key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return std::nullopt;
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value)
        return std::nullopt;
    std::string text(value);
    // plist_get_string_val returns an allocated copy, which is the caller's to free.
    std::free(value);
    return text;
}

std::optional<uint64_t> dict_uint(plist_t dict, const char* key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return std::nullopt;
    plist_t node = plist_dict_get_item(dict, key);
    if (!node)
        return std::nullopt;
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return value;
    }
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        // The bound lies just below 2^64 (about 1.845e19), where the conversion would be
        // undefined. 3.9 becomes 3; NaN fails both comparisons and gives nullopt.
        if (value >= 0 && value < 1.8e19)
            return uint64_t(value);
    }
    return std::nullopt;
}

plist_t dict_child(plist_t dict, const char* key, plist_type type)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    plist_t node = plist_dict_get_item(dict, key);
    return node && plist_get_node_type(node) == type ? node : nullptr;
}

void dict_copy_or(plist_t target, const char* key, plist_t source, const char* source_key,
                  plist_t default_value)
{
    plist_t node = source && plist_get_node_type(source) == PLIST_DICT
                       ? plist_dict_get_item(source, source_key)
                       : nullptr;
    if (node) {
        // The caller built the default before the call, so it must be freed when unused. The found
        // node still belongs to source, hence the copy.
        plist_free(default_value);
        plist_dict_set_item(target, key, plist_copy(node));
    } else {
        plist_dict_set_item(target, key, default_value);
    }
}

plist_t new_media_list()
{
    plist_t list = plist_new_dict();
    plist_dict_set_item(list, "number", plist_new_uint(0));
    plist_dict_set_item(list, "total", plist_new_uint(0));
    plist_dict_set_item(list, "item", plist_new_array());
    return list;
}

plist_t media_list_items(plist_t list)
{
    return dict_child(list, "item", PLIST_ARRAY);
}

void set_media_list_counts(plist_t list, uint64_t number, uint64_t total)
{
    plist_dict_set_item(list, "number", plist_new_uint(number));
    plist_dict_set_item(list, "total", plist_new_uint(total));
}

std::string stem_of_path(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // The folder part is cut off first, so a dot in a folder name has no effect.
    // "/a.b/song.live.mp3" gives "song.live", and ".hidden" gives "".
    const size_t dot = leaf.rfind('.');
    if (dot != std::string::npos)
        leaf.erase(dot);
    return leaf;
}

std::string local_time_text(int64_t seconds)
{
    const time_t t = time_t(seconds);
    struct tm parts;
    if (!localtime_r(&t, &parts))
        return std::string();
    char text[32];
    // The usual result has 19 characters; strftime returns 0 if the text does not fit, which
    // yields an empty string.
    const size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    return std::string(text, n);
}

}  // namespace podlink
