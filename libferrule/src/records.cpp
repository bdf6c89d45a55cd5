// Record allocation and the exported release functions of ferrule.h.
#include "records.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "text.h"

namespace ferrule {

char* DupString(const std::string& text) {
    char* p = static_cast<char*>(malloc(text.size() + 1));
    if (!p) throw std::bad_alloc();
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

char* DupString(const std::u16string& text) { return DupString(Utf16ToUtf8(text)); }

void FreeDeviceIds(DeviceIdNode* head) {
    while (head) {
        DeviceIdNode* next = head->next;
        free(head->id);
        free(head);
        head = next;
    }
}

}  // namespace ferrule

extern "C" FERRULE_API void FerruleFreeContactList(ContactRecord* head) {
    while (head) {
        ContactRecord* next = head->next;
        for (ContactValue* v = head->values; v;) {
            ContactValue* following = v->next;
            free(v->kind);
            free(v->value);
            free(v);
            v = following;
        }
        free(head->name);
        free(head);
        head = next;
    }
}

extern "C" FERRULE_API void FerruleFreeChatList(ChatRecord* head) {
    while (head) {
        ChatRecord* next = head->next;
        for (MessageRecord* m = head->first_message; m;) {
            MessageRecord* following = m->next;
            free(m->country);
            free(m->service);
            free(m->text);
            free(m->date);
            free(m);
            m = following;
        }
        free(head->title);
        free(head->contact_name);
        free(head);
        head = next;
    }
}

extern "C" FERRULE_API void FerruleFreeNoteList(NoteRecord* head) {
    while (head) {
        NoteRecord* next = head->next;
        free(head->subject);
        free(head->content);
        free(head->contentType);
        free(head);
        head = next;
    }
}

extern "C" FERRULE_API void FerruleFreeBookmarkTree(BookmarkNode* root) {
    // A queue threaded through the nodes' own next links: a node's children
    // are spliced in front of the nodes still pending, then the node goes.
    // No recursion and no allocation, so neither a deep tree nor a failing
    // allocation can stop the release; only first_child and next are
    // trusted. Root's own siblings are not part of its tree.
    BookmarkNode* pending = root;
    while (pending) {
        BookmarkNode* node = pending;
        pending = node == root ? nullptr : node->next;
        if (BookmarkNode* child = node->first_child) {
            BookmarkNode* last = child;
            while (last->next) last = last->next;
            last->next = pending;
            pending = child;
        }
        free(node->name);
        free(node->url);
        free(node);
    }
}
