// DVClientClassList: see DVClientClassList.h.
#include "agent/DVClientClassList.h"

#include "agent/DVClientClass.h"

DVClientClassList::DVClientClassList() : head_(nullptr), tail_(nullptr) {}

DVClientClassList::~DVClientClassList() {}

void DVClientClassList::addClientClass(DVClientClass* queryClass) {
    if (queryClass == nullptr) return;
    queryClass->setNextElement(nullptr);
    queryClass->setPrevElement(tail_);
    if (tail_ != nullptr) {
        tail_->setNextElement(queryClass);
    } else {
        head_ = queryClass;
    }
    tail_ = queryClass;
    // The key must be the mapped class's own copy of the name (alive as long
    // as that class), so an earlier class's entry goes first.
    classes_.remove(queryClass->getAttributeGroup(), nullptr);
    classes_.put(queryClass->getAttributeGroup(), queryClass);
}

ListCursor DVClientClassList::getClassListCursor() { return ListCursor(head_); }

DVClientClass* DVClientClassList::getClientClass(const char* attributeGroup) const {
    return static_cast<DVClientClass*>(const_cast<void*>(classes_.get(attributeGroup)));
}
