// Releasing the record lists that libferrule hands over. Every node and
// every string in them is a separate malloc block owned by the program once
// returned; these functions free a whole list. Null is ignored.
#pragma once

#include "ferrule.h"

void FreeContactList(ContactRecord* head);
void FreeChatList(ChatRecord* head);
void FreeNoteList(NoteRecord* head);
// Frees the whole tree below (and including) root.
void FreeBookmarkTree(BookmarkNode* root);
