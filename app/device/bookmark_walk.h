// Walks over the bookmark tree that libferrule hands over, shared by the
// bookmark list and the Safari export: every bookmark at any depth, and the
// folder path each is shown and exported with. Only reads; what is returned
// points into the tree and is valid while the tree is. Any thread.
#pragma once

#include "ferrule.h"

#include <string>
#include <vector>

// Every bookmark of the tree below `root` (the nodes whose url is not empty),
// at any depth, in tree order (a node before its children, children in
// sibling order). Folders (empty url) and the library's grouping nodes (no
// url) have no entry, but their bookmarks do. The walk needs no stack depth
// of its own: a tree of any depth is listed.
std::vector<const BookmarkNode*> CollectBookmarks(const BookmarkNode* root);

// The folder a bookmark is in, as shown and exported: the names of the
// folders between the root and the bookmark, outermost first, joined with
// "/"; the root's name for a bookmark directly under the root; empty for a
// node without parent. Nameless grouping nodes add nothing. UTF-8.
std::string BookmarkFolderPath(const BookmarkNode* bookmark);
