// The small file-system operations of the AFC backend: file information,
// folders, existence, rename, remove, the tree scan and the pattern search.
// Each call opens its own connection chain (afc_backend.h).
//
// Trees and match lists cross the boundary as malloc'd C nodes; the caller
// releases them with free (match lists) or through free_tree (trees).
#include "afc_backend.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace podlink {
namespace {

// Device paths longer than this are not followed: no device produces them,
// and a device that keeps nesting folders must not keep a walk going.
const size_t kMaxWalkPath = 4096;

template <typename T>
T* new_node()
{
    T* node = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!node)
        std::abort();
    return node;
}

char* dup_optional(const std::optional<std::string>& value)
{
    return value ? dup_cstr(*value) : nullptr;
}

// Device path of an entry listed in folder.
std::string entry_path(const std::string& folder, const std::string& entry)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + entry;
    return folder + "/" + entry;
}

void scan_folder(afc_client_t afc, DeviceTree* root, DeviceTreeFolder* folder, int depth)
{
    if (root->max_depth != 0 && root->max_depth < depth)
        return;
    std::vector<std::string> entries;
    if (!list_directory(afc, folder->full_path, entries))
        return;
    DeviceTreeFolder* last_child = nullptr;
    DeviceTreeFile* last_file = nullptr;
    for (const std::string& entry : entries) {
        if (entry == "." || entry == "..")
            continue;
        std::string path = entry_path(folder->full_path, entry);
        if (path.size() > kMaxWalkPath)
            continue;
        FileInfoRecord info = query_file_info(afc, path);
        if (!info.is_directory()) {
            DeviceTreeFile* file = new_node<DeviceTreeFile>();
            file->parent = folder;
            file->prev = last_file;
            file->name = dup_cstr(entry);
            file->parent_path = dup_cstr(folder->full_path);
            file->full_path = dup_cstr(path);
            file->size = dup_optional(info.size);
            file->creation_time = dup_optional(info.birthtime);
            file->modification_time = dup_optional(info.mtime);
            if (last_file)
                last_file->next = file;
            else
                folder->first_file = file;
            last_file = file;
            root->counters.file_count++;
        } else {
            DeviceTreeFolder* child = new_node<DeviceTreeFolder>();
            child->depth = depth;
            child->parent = folder;
            child->prev_sibling = last_child;
            child->name = dup_cstr(entry);
            child->parent_path = dup_cstr(folder->full_path);
            child->full_path = dup_cstr(path);
            child->creation_time = dup_optional(info.birthtime);
            child->modification_time = dup_optional(info.mtime);
            if (last_child)
                last_child->next_sibling = child;
            else
                folder->first_child = child;
            last_child = child;
            root->counters.folder_count++;
            scan_folder(afc, root, child, depth + 1);
        }
    }
}

DeviceTree* scan(afc_client_t afc, const std::string& folder, int max_depth)
{
    DeviceTree* root = new_node<DeviceTree>();
    FileInfoRecord info = query_file_info(afc, folder);
    root->max_depth = max_depth < 0 ? 0 : max_depth;
    root->name = dup_cstr(folder);
    root->full_path = dup_cstr(folder);
    root->creation_time = dup_optional(info.birthtime);
    root->modification_time = dup_optional(info.mtime);
    scan_folder(afc, root, root, 1);
    return root;
}

void free_file(DeviceTreeFile* file)
{
    std::free(file->name);
    std::free(file->parent_path);
    std::free(file->full_path);
    std::free(file->size);
    std::free(file->creation_time);
    std::free(file->modification_time);
    std::free(file);
}

void remove_bottom_up(afc_client_t afc, const DeviceTreeFolder* folder)
{
    for (const DeviceTreeFolder* child = folder->first_child; child; child = child->next_sibling)
        remove_bottom_up(afc, child);
    for (const DeviceTreeFile* file = folder->first_file; file; file = file->next)
        afc_remove_path(afc, file->full_path);
    afc_remove_path(afc, folder->full_path);
}

std::string lower_ascii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct MatchListBuilder {
    PodMatchCell* head = nullptr;
    PodMatchCell* tail = nullptr;

    void append(void* entry, int kind)
    {
        PodMatchCell* cell = new_node<PodMatchCell>();
        cell->entry = entry;
        cell->kind = kind;
        if (tail)
            tail->next = cell;
        else
            head = cell;
        tail = cell;
    }
};

void search_folder(afc_client_t afc, const std::string& folder, const std::string& pattern,
                   MatchListBuilder& matches)
{
    std::vector<std::string> entries;
    if (!list_directory(afc, folder, entries))
        return;
    for (const std::string& entry : entries) {
        if (entry == "." || entry == "..")
            continue;
        std::string path = entry_path(folder, entry);
        if (path.size() > kMaxWalkPath)
            continue;
        FileInfoRecord info = query_file_info(afc, path);
        // The pattern is taken as given: callers pass it in lower case.
        bool hit = lower_ascii(entry).find(pattern) != std::string::npos;
        if (!info.is_directory()) {
            if (hit) {
                PodMatchFile* file = new_node<PodMatchFile>();
                file->name = dup_cstr(entry);
                file->parent_path = dup_cstr(folder);
                file->full_path = dup_cstr(path);
                file->size = dup_optional(info.size);
                file->creation_time = dup_optional(info.birthtime);
                file->modification_time = dup_optional(info.mtime);
                matches.append(file, POD_MATCH_FILE);
            }
        } else {
            if (hit) {
                PodMatchFolder* dir = new_node<PodMatchFolder>();
                dir->name = dup_cstr(entry);
                dir->full_path = dup_cstr(path);
                dir->creation_time = dup_optional(info.birthtime);
                dir->modification_time = dup_optional(info.mtime);
                matches.append(dir, POD_MATCH_FOLDER);
            }
            search_folder(afc, path, pattern, matches);
        }
    }
}

}  // namespace

namespace afc {

FileInfo get_file_info(PodDeviceOps* ops, const char* device_path)
{
    if (!ops || !device_path)
        return to_file_info(FileInfoRecord());
    AfcChain chain(ops->value);
    return to_file_info(query_file_info(chain.afc(), device_path));
}

int make_directory(PodDeviceOps* ops, const char* device_path)
{
    if (!ops)
        return 1;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 1;
    SyncLockScope lock(chain.afc(), LockMode::Exclusive);
    if (!lock.opened())
        return 1;
    if (device_path)
        afc_make_directory(chain.afc(), device_path);
    return 0;
}

int is_directory(PodDeviceOps* ops, const char* path)
{
    if (!ops || !path)
        return 0;
    AfcChain chain(ops->value);
    std::vector<std::string> entries;
    return list_directory(chain.afc(), path, entries) ? 1 : 0;
}

int file_exists(PodDeviceOps* ops, const char* device_path)
{
    if (!ops || !device_path)
        return 0;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 0;
    uint64_t handle = 0;
    if (afc_file_open(chain.afc(), device_path, AFC_FOPEN_RDONLY, &handle) != AFC_E_SUCCESS ||
        handle == 0)
        return 0;
    afc_file_close(chain.afc(), handle);
    return 1;
}

int rename_path(PodDeviceOps* ops, const char* old_path, const char* new_path)
{
    if (!ops || !old_path || !new_path)
        return 0;
    AfcChain chain(ops->value);
    if (chain.ok())
        afc_rename_path(chain.afc(), old_path, new_path);
    return 0;
}

int remove_path(PodDeviceOps* ops, const char* device_path)
{
    if (!ops || !device_path)
        return 1;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 1;
    return afc_remove_path(chain.afc(), device_path) == AFC_E_SUCCESS ? 0 : 1;
}

int remove_tree(PodDeviceOps* ops, const char* device_folder)
{
    if (!ops || !device_folder)
        return 0;
    AfcChain chain(ops->value);
    if (!chain.ok())
        return 0;
    DeviceTree* tree = scan(chain.afc(), device_folder, 0);
    remove_bottom_up(chain.afc(), tree);
    free_tree(ops, tree, 1, nullptr);
    return 0;
}

DeviceTree* scan_tree(PodDeviceOps* ops, const char* device_folder, int max_depth)
{
    if (!ops || !device_folder)
        return nullptr;
    AfcChain chain(ops->value);
    return scan(chain.afc(), device_folder, max_depth);
}

DeviceTreeFolder* free_tree(PodDeviceOps*, DeviceTreeFolder* node, int free_node,
                            PodTreeCounters* counters)
{
    if (!node)
        return nullptr;
    DeviceTreeFolder* child = node->first_child;
    while (child) {
        DeviceTreeFolder* next = child->next_sibling;
        free_tree(nullptr, child, 1, counters);
        child = next;
    }
    node->first_child = nullptr;
    DeviceTreeFile* file = node->first_file;
    while (file) {
        DeviceTreeFile* next = file->next;
        free_file(file);
        if (counters)
            counters->file_count--;
        file = next;
    }
    node->first_file = nullptr;
    if (free_node) {
        // The counters may live in the node itself (the root's): count first.
        if (counters)
            counters->folder_count--;
        std::free(node->name);
        std::free(node->parent_path);
        std::free(node->full_path);
        std::free(node->creation_time);
        std::free(node->modification_time);
        std::free(node);
    }
    return nullptr;
}

PodMatchCell* find_files(PodDeviceOps* ops, const char* device_folder, const char* pattern)
{
    if (!ops || !device_folder || !pattern)
        return nullptr;
    AfcChain chain(ops->value);
    MatchListBuilder matches;
    search_folder(chain.afc(), device_folder, pattern, matches);
    return matches.head;
}

}  // namespace afc
}  // namespace podlink
