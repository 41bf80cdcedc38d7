// ListElement and ListCursor: see ListElement.h for the design.
#include "foundation/ListElement.h"

#include "platform/baseservices/zvw.h"

ListElement::ListElement() : next_(nullptr), prev_(nullptr) { TLG1_ENTER("ListElement::ListElement"); }

ListElement::~ListElement() {}

ListElement* ListElement::getNextElement() {
    TLG1_ENTER("ListElement::getNextElement");
    return next_;
}

ListElement* ListElement::getPrevElement() {
    TLG1_ENTER("ListElement::getPrevElement");
    return prev_;
}

void ListElement::setNextElement(ListElement* element) {
    TLG1_ENTER("ListElement::setNextElement");
    next_ = element;
}

void ListElement::setPrevElement(ListElement* element) {
    TLG1_ENTER("ListElement::setPrevElement");
    prev_ = element;
}

ListCursor::ListCursor(ListElement* first) : first_(first), current_(first) { TLG1_ENTER("ListCursor::ListCursor"); }

ListCursor::~ListCursor() {}

void ListCursor::setToFirst() {
    TLG1_ENTER("ListCursor::setToFirst");
    current_ = first_;
}

void ListCursor::setToNext() {
    TLG1_ENTER("ListCursor::setToNext");
    if (current_ != nullptr) current_ = current_->getNextElement();
}

bool ListCursor::hasMoreElements() {
    TLG1_ENTER("ListCursor::hasMoreElements");
    return current_ != nullptr;
}

ListElement* ListCursor::getCurrentElement() {
    TLG1_ENTER("ListCursor::getCurrentElement");
    return current_;
}
