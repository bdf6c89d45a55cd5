// Frees libferrule's record lists node by node (each node and string is its
// own malloc block).
#include "personal_data.h"

#include <cstdlib>
#include <vector>

// Releases the linked records of contacts, chats, notes and bookmarks, and reads the bookmark tree
// without changing it. The list functions go node by node, saving the next link and freeing the
// strings before the node that points to them. The bookmark functions use loops instead of
// recursion: freeing keeps its own stack, while listing and path building follow parent links.
// Those links must therefore be intact, and no bookmark pointer may be used once its tree is
// freed.
void FreeContactList(ContactRecord* head)
{
    while (head != nullptr) {
        ContactRecord* next = head->next;
        for (ContactValue* value = head->values; value != nullptr;) {
            ContactValue* following = value->next;
            std::free(value->kind);
            std::free(value->value);
            std::free(value);
            value = following;
        }
        std::free(head->name);
        std::free(head);
        head = next;
    }
}

// Frees the messages of each chat before the chat itself, since the chat holds the only link used
// to reach them.
void FreeChatList(ChatRecord* head)
{
    while (head != nullptr) {
        ChatRecord* next = head->next;
        for (MessageRecord* message = head->first_message; message != nullptr;) {
            MessageRecord* following = message->next;
            std::free(message->country);
            std::free(message->service);
            std::free(message->text);
            std::free(message->date);
            std::free(message);
            message = following;
        }
        std::free(head->title);
        std::free(head->contact_name);
        std::free(head);
        head = next;
    }
}

void FreeNoteList(NoteRecord* head)
{
    while (head != nullptr) {
        NoteRecord* next = head->next;
        std::free(head->subject);
        std::free(head->content);
        std::free(head->contentType);
        std::free(head);
        head = next;
    }
}

void FreeBookmarkTree(BookmarkNode* root)
{
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<BookmarkNode*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        BookmarkNode* node = pending.back();
        pending.pop_back();
        // All children are pushed before any of them is freed, so their sibling links are still
        // readable. Siblings of the root itself are not followed.
        for (BookmarkNode* child = node->first_child; child != nullptr; child = child->next)
            pending.push_back(child);
        std::free(node->name);
        std::free(node->url);
        std::free(node);
    }
}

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
        // Climbs from a node without a next sibling until an ancestor has one. With root > A > a1
        // and A followed by B, a1 climbs to A and continues at B; B climbs to the root and ends
        // the walk.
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
    // Collects names from the innermost folder outwards and stops before the root. For root > Bar
    // > News > bookmark this gives News, Bar, which the reversed loop below joins as "Bar/News".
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
