// Record allocation helpers.
#include "records.h"

#include <cstdlib>
#include <cstring>

#include "text.h"

namespace ferrule {

char* DupString(const std::string& text) {
    char* p = static_cast<char*>(malloc(text.size() + 1));
    if (!p) return nullptr;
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

void FreeContacts(ContactRecord* head) {
    while (head) {
        ContactRecord* next = head->next;
        ContactValue* v = head->values;
        while (v) {
            ContactValue* vn = v->next;
            free(v->kind);
            free(v->value);
            free(v);
            v = vn;
        }
        free(head->name);
        free(head);
        head = next;
    }
}

void FreeChats(ChatRecord* head) {
    while (head) {
        ChatRecord* next = head->next;
        MessageRecord* m = head->first_message;
        while (m) {
            MessageRecord* mn = m->next;
            free(m->country);
            free(m->service);
            free(m->text);
            free(m->date);
            free(m);
            m = mn;
        }
        free(head->title);
        free(head->contact_name);
        free(head);
        head = next;
    }
}

void FreeNotes(NoteRecord* head) {
    while (head) {
        NoteRecord* next = head->next;
        free(head->subject);
        free(head->content);
        free(head->contentType);
        free(head);
        head = next;
    }
}

void FreeBookmarks(BookmarkNode* node) {
    while (node) {
        BookmarkNode* next = node->next;
        FreeBookmarks(node->first_child);
        free(node->name);
        free(node->url);
        free(node);
        node = next;
    }
}

}  // namespace ferrule
