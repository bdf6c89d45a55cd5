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

// One folder being listed by a walk: its entries and the next one to take.
struct WalkFrame {
    std::string path;
    std::vector<std::string> entries;
    size_t next = 0;
};

// The next entry of the walk's innermost folder that is neither "." nor
// ".." nor too long a path, with its full path; false when that folder is
// done. Each entry taken counts against the budget; when it is spent the
// whole walk ends.
bool next_entry(std::vector<WalkFrame>& stack, WalkBudget& budget, std::string& name,
                std::string& path)
{
    WalkFrame& frame = stack.back();
    while (frame.next < frame.entries.size()) {
        name = frame.entries[frame.next++];
        if (name == "." || name == "..")
            continue;
        path = entry_path(frame.path, name);
        if (path.size() > kMaxWalkPath)
            continue;
        if (!budget.take()) {
            stack.clear();
            return false;
        }
        return true;
    }
    return false;
}

// Fills the tree below root, depth first in the device's listing order.
// Links are listed as files and not entered.
void scan_folders(afc_client_t afc, DeviceTree* root)
{
    struct ScanFrame {
        DeviceTreeFolder* folder;
        int depth;  // depth of the folder's children (1 below the root)
        DeviceTreeFolder* last_child = nullptr;
        DeviceTreeFile* last_file = nullptr;
    };
    std::vector<WalkFrame> stack;
    std::vector<ScanFrame> folders;
    WalkBudget budget;
    auto enter = [&](DeviceTreeFolder* folder, int depth) {
        if (root->max_depth != 0 && root->max_depth < depth)
            return;
        WalkFrame frame;
        frame.path = folder->full_path;
        if (!list_directory(afc, frame.path, frame.entries))
            return;
        stack.push_back(std::move(frame));
        folders.push_back({folder, depth});
    };
    enter(root, 1);
    while (!stack.empty()) {
        std::string name, path;
        if (!next_entry(stack, budget, name, path)) {
            if (!stack.empty()) {
                stack.pop_back();
                folders.pop_back();
            }
            continue;
        }
        ScanFrame& at = folders.back();
        DeviceTreeFolder* folder = at.folder;
        const FileInfoRecord info = query_file_info(afc, path);
        if (!info.is_directory()) {
            DeviceTreeFile* file = new_node<DeviceTreeFile>();
            file->parent = folder;
            file->prev = at.last_file;
            file->name = dup_cstr(name);
            file->parent_path = dup_cstr(folder->full_path);
            file->full_path = dup_cstr(path);
            file->size = dup_optional(info.size);
            file->creation_time = dup_optional(info.birthtime);
            file->modification_time = dup_optional(info.mtime);
            if (at.last_file)
                at.last_file->next = file;
            else
                folder->first_file = file;
            at.last_file = file;
            root->counters.file_count++;
        } else {
            DeviceTreeFolder* child = new_node<DeviceTreeFolder>();
            child->depth = at.depth;
            child->parent = folder;
            child->prev_sibling = at.last_child;
            child->name = dup_cstr(name);
            child->parent_path = dup_cstr(folder->full_path);
            child->full_path = dup_cstr(path);
            child->creation_time = dup_optional(info.birthtime);
            child->modification_time = dup_optional(info.mtime);
            if (at.last_child)
                at.last_child->next_sibling = child;
            else
                folder->first_child = child;
            at.last_child = child;
            root->counters.folder_count++;
            enter(child, at.depth + 1);  // may reallocate folders: `at` is not used after
        }
    }
}

// The tree of folder; a folder that is a link (or that the device does not
// list) gives a root without children.
DeviceTree* scan(afc_client_t afc, const std::string& folder, int max_depth)
{
    DeviceTree* root = new_node<DeviceTree>();
    FileInfoRecord info = query_file_info(afc, folder);
    root->max_depth = max_depth < 0 ? 0 : max_depth;
    root->name = dup_cstr(folder);
    root->full_path = dup_cstr(folder);
    root->creation_time = dup_optional(info.birthtime);
    root->modification_time = dup_optional(info.mtime);
    if (info.is_link())
        return root;
    try {
        scan_folders(afc, root);
    } catch (...) {
        afc::free_tree(nullptr, root, 1, nullptr);
        throw;
    }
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

// Appends the matches below folder in walk order: an entry, then (for a
// folder) everything below it, then the next entry. Links are matched as
// files and not entered.
void search_folder(afc_client_t afc, const std::string& folder, const std::string& pattern,
                   MatchListBuilder& matches)
{
    if (query_file_info(afc, folder).is_link())
        return;
    std::vector<WalkFrame> stack(1);
    stack.back().path = folder;
    if (!list_directory(afc, folder, stack.back().entries))
        return;
    WalkBudget budget;
    while (!stack.empty()) {
        std::string name, path;
        if (!next_entry(stack, budget, name, path)) {
            if (!stack.empty())
                stack.pop_back();
            continue;
        }
        const std::string parent = stack.back().path;
        FileInfoRecord info = query_file_info(afc, path);
        // The pattern is taken as given: callers pass it in lower case.
        bool hit = lower_ascii(name).find(pattern) != std::string::npos;
        if (!info.is_directory()) {
            if (hit) {
                PodMatchFile* file = new_node<PodMatchFile>();
                file->name = dup_cstr(name);
                file->parent_path = dup_cstr(parent);
                file->full_path = dup_cstr(path);
                file->size = dup_optional(info.size);
                file->creation_time = dup_optional(info.birthtime);
                file->modification_time = dup_optional(info.mtime);
                matches.append(file, POD_MATCH_FILE);
            }
        } else {
            if (hit) {
                PodMatchFolder* dir = new_node<PodMatchFolder>();
                dir->name = dup_cstr(name);
                dir->full_path = dup_cstr(path);
                dir->creation_time = dup_optional(info.birthtime);
                dir->modification_time = dup_optional(info.mtime);
                matches.append(dir, POD_MATCH_FOLDER);
            }
            WalkFrame frame;
            frame.path = path;
            if (list_directory(afc, path, frame.entries))
                stack.push_back(std::move(frame));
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
    try {
        remove_bottom_up(chain.afc(), tree);
    } catch (...) {
        free_tree(ops, tree, 1, nullptr);
        throw;
    }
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
    try {
        search_folder(chain.afc(), device_folder, pattern, matches);
    } catch (...) {
        PodFreeMatchList(matches.head);
        throw;
    }
    return matches.head;
}

}  // namespace afc
}  // namespace podlink
