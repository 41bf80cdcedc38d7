// A singly linked list of a table's open requests, kept in the order they
// were added. Not locked: callers hold the table manager's lock.
#include "platform/framework/ymf.h"

struct LinkedList::Node {
    qwegn* item;
    Node* next;
};

LinkedList::LinkedList() = default;

LinkedList::~LinkedList() {
    while (head_ != nullptr) {
        Node* next = head_->next;
        delete head_;
        head_ = next;
    }
}

void LinkedList::Add(qwegn* request) {
    Node** tail = &head_;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = new Node{request, nullptr};
    count_++;
}

void LinkedList::Remove(qwegn* request) {
    for (Node** at = &head_; *at != nullptr; at = &(*at)->next) {
        if ((*at)->item == request) {
            Node* gone = *at;
            *at = gone->next;
            delete gone;
            count_--;
            return;
        }
    }
}

int LinkedList::Count() const { return count_; }

LinkedListIter::LinkedListIter(LinkedList* list) : next_(list != nullptr ? list->head_ : nullptr) {}

void* LinkedListIter::NextElement() {
    if (next_ == nullptr) return nullptr;
    qwegn* item = next_->item;
    next_ = next_->next;
    return item;
}
