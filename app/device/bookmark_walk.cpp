// The bookmark tree walks (see bookmark_walk.h).
#include "bookmark_walk.h"

std::vector<const BookmarkNode*> CollectBookmarks(const BookmarkNode* root)
{
    std::vector<const BookmarkNode*> bookmarks;
    if (root == nullptr)
        return bookmarks;
    // Pre-order through the parent links: down to the first child, else on
    // to the next sibling, else up until an ancestor below the root has one.
    const BookmarkNode* node = root->first_child;
    while (node != nullptr) {
        if (node->url != nullptr && node->url[0] != '\0')
            bookmarks.push_back(node);
        if (node->first_child != nullptr) {
            node = node->first_child;
            continue;
        }
        while (node != nullptr && node != root && node->next == nullptr)
            node = node->parent;
        node = (node == nullptr || node == root) ? nullptr : node->next;
    }
    return bookmarks;
}

std::string BookmarkFolderPath(const BookmarkNode* bookmark)
{
    if (bookmark == nullptr || bookmark->parent == nullptr)
        return std::string();
    const BookmarkNode* parent = bookmark->parent;
    if (parent->parent == nullptr)
        return parent->name != nullptr ? parent->name : "";
    std::vector<const char*> names;
    for (const BookmarkNode* folder = parent; folder != nullptr && folder->parent != nullptr; folder = folder->parent) {
        if (folder->name != nullptr)
            names.push_back(folder->name);
    }
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty())
            path += '/';
        path += *name;
    }
    return path;
}
