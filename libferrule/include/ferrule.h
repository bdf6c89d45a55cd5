/*
 * ferrule.h: the whole public surface of libferrule, the personal-data
 * library. It reads the contacts, notes and Safari bookmarks of a connected
 * Apple handset through the device-link sync service and its message
 * conversations through the file-relay service.
 *
 * Plain C. Two exported functions create and free one table of five entries.
 *
 * Rules that hold for every entry:
 *  - The first argument of every entry is reserved: pass NULL; it is ignored.
 *  - A device is named by its unique device identifier (UTF-8), exactly as
 *    list_device_ids reports it; the comparison is case-sensitive.
 *  - Counts are written through an int* that must not be NULL.
 *  - Failures are never reported other than by the result: NULL and a
 *    count of 0. A read that could not be completed (the connection broke,
 *    the device sent something malformed or beyond the library's bounds)
 *    returns NULL, never a partial list that looks complete. No exception,
 *    abort or signal leaves an entry.
 *  - Ownership: every returned node and every string inside it is a separate
 *    block allocated with this process's malloc/strdup. The caller owns them
 *    all once the entry returns and releases a whole list with the matching
 *    FerruleFree... function below (or each block with free()). The library
 *    keeps no reference to a returned node and never changes it.
 *  - Text is UTF-8 and zero-terminated. A string the device did not provide
 *    is an empty string, not NULL, unless a field says otherwise.
 *  - Bounds on what a device may send: one device-link or file-relay message
 *    of at most 64 MiB, property lists nested at most 512 levels deep, at
 *    most 1,000,000 rows or records per list. Anything beyond gives NULL.
 *
 * Threads: the entries may be called from any one thread at a time (the
 * program's detection thread). Device arrivals and departures are handled on
 * libimobiledevice's event thread inside the library.
 */
#ifndef FERRULE_H
#define FERRULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define FERRULE_API __attribute__((visibility("default")))
#else
#define FERRULE_API
#endif

/* One connected device. */
typedef struct DeviceIdNode {
    char* id;                   /* unique device identifier */
    struct DeviceIdNode* prev;  /* NULL at the head */
    struct DeviceIdNode* next;  /* NULL at the tail */
} DeviceIdNode;

/* One kind of value of a contact; every contact has exactly three, in the
 * order phone, email, address. */
typedef struct ContactValue {
    char* kind;                 /* "phone", "email" or "address" */
    char* value;                /* all values of that kind joined with ";" (may be empty) */
    struct ContactValue* prev;  /* NULL for the phone node */
    struct ContactValue* next;  /* NULL for the address node */
} ContactValue;

/* One contact as shown in the contact list. */
typedef struct ContactRecord {
    int32_t index;                /* 0 for the head, each next one more */
    char* name;                   /* "last first", trimmed; may be empty */
    ContactValue* values;         /* phone -> email -> address */
    struct ContactRecord* prev;
    struct ContactRecord* next;
} ContactRecord;

/* One message, oldest first within its conversation. */
typedef struct MessageRecord {
    char* country;              /* handle's country; NULL when the database holds none */
    char* service;              /* handle's service; NULL when none */
    char* text;                 /* message text; NULL when none */
    char* date;                 /* local time, "YYYY-MM-DD hh:mm:ss" */
    int32_t is_from_me;         /* 1 sent by the owner, 0 received */
    struct MessageRecord* prev; /* older message */
    struct MessageRecord* next; /* newer message */
} MessageRecord;

/* One conversation of the Messages database. */
typedef struct ChatRecord {
    int32_t index;                /* 0 for the head */
    int64_t rowid;                /* the conversation's row identifier on the device */
    char* title;                  /* other party's handle without '-' and white space;
                                     NULL when the conversation has no messages */
    char* contact_name;           /* matching contact's name; NULL when none */
    MessageRecord* first_message; /* oldest; NULL when there is none */
    MessageRecord* last_message;  /* newest */
    int32_t message_count;        /* number of MessageRecord nodes */
    struct ChatRecord* prev;
    struct ChatRecord* next;
} ChatRecord;

/* One note. */
typedef struct NoteRecord {
    int32_t index;             /* 0 for the head */
    char* subject;
    char* content;             /* the body exactly as the device sends it */
    char* contentType;         /* the device's content type (empty when none) */
    struct NoteRecord* prev;
    struct NoteRecord* next;
} NoteRecord;

/* One node of the bookmark tree; folders and bookmarks have the same shape. */
typedef struct BookmarkNode {
    struct BookmarkNode* parent;      /* NULL for the root */
    struct BookmarkNode* first_child; /* NULL when none */
    struct BookmarkNode* last_child;
    char* name;                       /* "Bookmark" for the root; NULL for a grouping node */
    char* url;                        /* empty for folders; NULL for the root and grouping nodes */
    struct BookmarkNode* prev;        /* previous sibling */
    struct BookmarkNode* next;        /* next sibling */
} BookmarkNode;

/* The service table. Every entry is synchronous; see the rules above. */
typedef struct FerruleService {
    /* Devices in order of arrival; NULL when none. */
    DeviceIdNode* (*list_device_ids)(void* reserved);
    /* Contacts; *count = number of records. */
    ContactRecord* (*read_contacts)(void* reserved, const char* id, int* count);
    /* Conversations; *count = number of conversations. contacts (may be NULL)
     * is a list read_contacts returned for the same device; it is only read,
     * to fill contact_name, and stays owned by the caller. */
    ChatRecord* (*read_messages)(void* reserved, const char* id, int* count,
                                 const ContactRecord* contacts);
    /* Notes; *count = number of notes. */
    NoteRecord* (*read_notes)(void* reserved, const char* id, int* count);
    /* Root of the bookmark tree; *count = number of nodes whose url is not
     * empty (bookmarks, not folders). */
    BookmarkNode* (*read_bookmarks)(void* reserved, const char* id, int* count);
} FerruleService;

/* Creates a table and the device listener behind it; never NULL. Free it
 * with FreeFerruleService. The library log goes to $FERRULE_LOG when set,
 * else to ferrule.log in "$XDG_STATE_HOME/quillon-ferrule-free" (default
 * ~/.local/state); FERRULE_LOG=stderr sends it to standard error instead. */
FERRULE_API FerruleService* CreateFerruleService(void);

/* Destroys a table made by CreateFerruleService (NULL is ignored). Records
 * already handed out stay valid. */
FERRULE_API void FreeFerruleService(FerruleService* service);

/* Release a whole list returned by an entry: every node from head (or root)
 * on, each node's values or messages, and every string in them. NULL is
 * ignored. A list must not be used after it was released, and must not be
 * released twice. Any thread may call these; they touch only the list. */

/* Releases a ContactRecord list from read_contacts, with its ContactValues.
 * Conversations that read_messages named from it hold copies of the names,
 * so the two lists may be released in either order. */
FERRULE_API void FerruleFreeContactList(ContactRecord* head);

/* Releases a ChatRecord list from read_messages, with all its messages. */
FERRULE_API void FerruleFreeChatList(ChatRecord* head);

/* Releases a NoteRecord list from read_notes. */
FERRULE_API void FerruleFreeNoteList(NoteRecord* head);

/* Releases the whole tree below and including root, as read_bookmarks
 * returned it. Works without recursion, so any depth is safe. */
FERRULE_API void FerruleFreeBookmarkTree(BookmarkNode* root);

#ifdef __cplusplus
}
#endif

#endif /* FERRULE_H */
