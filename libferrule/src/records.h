// Building the public record lists: every node and string is a separate
// malloc/strdup block that the caller frees with free(). Appending keeps the
// index, prev and next links of the list rules (index 0 at the head).
#pragma once

#include <string>

#include "ferrule.h"

namespace ferrule {

// A malloc'ed copy of text; null only when memory runs out.
char* DupString(const std::string& text);
char* DupString(const std::u16string& text);

// Record frees, used on failure paths and by tests; each frees a whole list.
void FreeDeviceIds(DeviceIdNode* head);
void FreeContacts(ContactRecord* head);
void FreeChats(ChatRecord* head);
void FreeNotes(NoteRecord* head);
void FreeBookmarks(BookmarkNode* root);

// Appends node at the tail of a list of T that has index/prev/next fields.
template <typename T>
void AppendIndexed(T** head, T** tail, T* node) {
    node->index = *tail ? (*tail)->index + 1 : 0;
    node->prev = *tail;
    node->next = nullptr;
    if (*tail)
        (*tail)->next = node;
    else
        *head = node;
    *tail = node;
}

}  // namespace ferrule
