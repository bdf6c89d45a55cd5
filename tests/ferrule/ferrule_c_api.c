/* Compiled as C: proves ferrule.h is a plain C header and that its records
 * link the way callers walk them. */
#include "ferrule.h"

#include <stddef.h>

int ferrule_c_api_check(void) {
    FerruleService table = {0};
    ContactValue phone = {0}, email = {0}, address = {0};
    ContactRecord contact = {0};
    MessageRecord message = {0};
    ChatRecord chat = {0};
    NoteRecord note = {0};
    BookmarkNode root = {0};
    DeviceIdNode id = {0};
    phone.next = &email;
    email.prev = &phone;
    email.next = &address;
    address.prev = &email;
    contact.values = &phone;
    chat.first_message = chat.last_message = &message;
    chat.message_count = 1;
    note.index = 0;
    root.first_child = root.last_child = NULL;
    id.next = NULL;
    (void)table;
    return contact.values->next->next == &address && chat.first_message->is_from_me == 0 &&
           note.index == 0 && id.next == NULL &&
           offsetof(FerruleService, read_bookmarks) == 4 * sizeof(void*);
}
