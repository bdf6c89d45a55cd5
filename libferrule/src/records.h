// Building the public record lists: every node and string is a separate
// malloc block that the caller releases with the FerruleFree... functions of
// ferrule.h (or free()). A list under construction is owned by a
// ListBuilder, so a reader that fails or throws half-way frees what it built.
#pragma once

#include <cstdlib>
#include <new>
#include <string>

#include "ferrule.h"

namespace ferrule {

// A malloc'ed copy of text. Throws std::bad_alloc when memory runs out (the
// entry's guard turns that into a null result), so a field is never null by
// accident.
char* DupString(const std::string& text);
char* DupString(const std::u16string& text);

// A zero-filled malloc'ed node; throws std::bad_alloc when memory runs out.
template <typename T>
T* NewNode() {
    void* p = calloc(1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

void FreeDeviceIds(DeviceIdNode* head);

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

// Owns a list of T while it is built at its tail; Release hands it over.
template <typename T>
class ListBuilder {
public:
    using FreeList = void (*)(T*);
    explicit ListBuilder(FreeList free_list) : free_list_(free_list) {}
    ~ListBuilder() { free_list_(head_); }
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;

    // Takes ownership of node (allocated with NewNode) and appends it.
    void Append(T* node) {
        AppendIndexed(&head_, &tail_, node);
        ++count_;
    }
    T* head() const { return head_; }
    int count() const { return count_; }
    // The list and its length; the builder is empty afterwards.
    T* Release(int* count) {
        T* head = head_;
        *count = count_;
        head_ = tail_ = nullptr;
        count_ = 0;
        return head;
    }

private:
    FreeList free_list_;
    T* head_ = nullptr;
    T* tail_ = nullptr;
    int count_ = 0;
};

}  // namespace ferrule
