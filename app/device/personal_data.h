// Releasing and walking the record lists that libferrule hands over. Every
// node and every string in them is a separate malloc block owned by the
// program once returned; the Free functions release a whole list. Null is
// ignored everywhere. The walks only read; what they return points into the
// records and is valid while the records are.
#pragma once

#include "ferrule.h"

#include <string>
#include <vector>

void FreeContactList(ContactRecord* head);
void FreeChatList(ChatRecord* head);
void FreeNoteList(NoteRecord* head);
// Frees the whole tree below (and including) root.
void FreeBookmarkTree(BookmarkNode* root);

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
