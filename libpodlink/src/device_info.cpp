// get_device_info of the AFC backend: identity from lockdown and storage
// figures from AFC. The disk-mode backend builds the same keys from the
// drive itself (disk_mode.cpp); "Catacity" is spelled as the readers expect
// it. The AFC backend adds "MediaSource": "MediaLibrary" when the media
// lists come from the phone's media library, "iTunesCDB" otherwise.
#include "afc_backend.h"
#include "media_library.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace podlink {
namespace {

// Copies a lockdown value of the whole-domain dictionary under a new key;
// a value the device does not report is left out.
void copy_value(plist_t from, const char* from_key, plist_t to, const char* to_key)
{
    plist_t value = plist_dict_get_item(from, from_key);
    if (value)
        plist_dict_set_item(to, to_key, plist_copy(value));
}

// A decimal byte count of the AFC device information, when it is one.
bool parse_count(const char* text, uint64_t* out)
{
    FileInfoRecord holder;
    holder.size = text;
    std::optional<uint64_t> value = holder.size_value();
    if (!value)
        return false;
    *out = *value;
    return true;
}

}  // namespace

namespace afc {

plist_t get_device_info(PodDeviceOps* ops)
{
    if (!ops)
        return nullptr;
    plist_t info = nullptr;
    {
        LockdownSession session(ops->value);
        if (session.status() != ChainStatus::Ready)
            return nullptr;
        plist_t values = nullptr;
        if (lockdownd_get_value(session.client(), nullptr, nullptr, &values) != LOCKDOWN_E_SUCCESS ||
            !values)
            return nullptr;
        if (plist_get_node_type(values) != PLIST_DICT) {
            plist_free(values);
            return nullptr;
        }
        info = plist_new_dict();
        plist_dict_set_item(info, "UniqueDeviceID", plist_new_string(ops->value));
        copy_value(values, "DeviceName", info, "DeviceName");
        copy_value(values, "ProductType", info, "Type");
        copy_value(values, "ProductVersion", info, "Version");
        copy_value(values, "SerialNumber", info, "SerialNumber");
        plist_free(values);
    }

    uint64_t total = 0, free_bytes = 0;
    // Where the media lists come from: what connect() recorded, or, before
    // any connect, whether the device holds a media library at all.
    bool media_library = uses_media_library(ops);
    {
        AfcChain chain(ops->value);
        char** pairs = nullptr;
        if (chain.ok() && afc_get_device_info(chain.afc(), &pairs) == AFC_E_SUCCESS && pairs) {
            for (char** p = pairs; p[0] && p[1]; p += 2) {
                uint64_t value = 0;
                if (std::strcmp(p[0], "FSTotalBytes") == 0 && parse_count(p[1], &value)) {
                    total = value;
                    plist_dict_set_item(info, "Catacity", plist_new_uint(value));
                } else if (std::strcmp(p[0], "FSFreeBytes") == 0 && parse_count(p[1], &value)) {
                    free_bytes = value;
                    plist_dict_set_item(info, "Available", plist_new_uint(value));
                }
            }
        }
        if (pairs)
            afc_dictionary_free(pairs);
        if (!ops->database_index && chain.ok()) {
            const FileInfoRecord library = query_file_info(chain.afc(), kMediaLibraryPath);
            media_library = library.answered && !library.is_directory() && !library.is_link() &&
                            library.size_value().value_or(1) != 0;
        }
    }
    plist_dict_set_item(info, "Audio", plist_new_uint(0));
    plist_dict_set_item(info, "Video", plist_new_uint(0));
    plist_dict_set_item(info, "Photos", plist_new_uint(0));
    // Free space never exceeds the total on a sane device; a figure that
    // does (or a missing total) leaves nothing for "Others".
    plist_dict_set_item(info, "Others", plist_new_uint(total > free_bytes ? total - free_bytes : 0));
    plist_dict_set_item(info, "MediaSource", plist_new_string(media_library ? "MediaLibrary" : "iTunesCDB"));
    return info;
}

}  // namespace afc

}  // namespace podlink
