// ListElement and ListCursor: the intrusive doubly linked chain.
//
// ListElement is the base of every record kept in a chain (metrics, rows,
// values, query classes, return-code rows). The node carries its own links so
// that a record sits in its chain without a separate allocation. The links are
// plain pointers that the owner sets: setting one side never links the other
// back, and the destructor leaves the neighbours alone. A chain's owner keeps
// its head (and its tail where it appends), links forward with
// setNextElement, unlinks, and deletes the elements through the virtual
// destructor.
//
// ListCursor walks a chain from the head it was made with and never owns
// elements. Owners hand out cursors by value, made from the chain's head at
// the time of the call.
//
// Every operation emits the standard entry and exit trace events (but the one
// untraced read, for walks made while they are off). The operations are
// inline: a sample links and walks hundreds of thousands of values, and a
// call each cost more than the operation.
//
// Tests: tests/foundation/ListTest.cpp.
#pragma once

#include "platform/baseservices/zvw.h"

class ListElement {
public:
    // Both links null.
    ListElement() : next_(nullptr), prev_(nullptr) { TLG1_ENTER("ListElement::ListElement"); }
    // Does nothing to the neighbours.
    virtual ~ListElement();

    ListElement* getNextElement() {
        TLG1_ENTER("ListElement::getNextElement");
        return next_;
    }
    ListElement* getPrevElement() {
        TLG1_ENTER("ListElement::getPrevElement");
        return prev_;
    }
    // getPrevElement without the trace events, for a walk that runs only
    // while this unit's trace is off (results/ExpressionProgram.h).
    ListElement* getPrevElementUntraced() const { return prev_; }
    // Set one link; the other side is not linked back.
    void setNextElement(ListElement* element) {
        TLG1_ENTER("ListElement::setNextElement");
        next_ = element;
    }
    void setPrevElement(ListElement* element) {
        TLG1_ENTER("ListElement::setPrevElement");
        prev_ = element;
    }

private:
    ListElement* next_;
    ListElement* prev_;
};

// Loop form: setToFirst(); while (hasMoreElements()) { getCurrentElement(); setToNext(); }
class ListCursor {
public:
    // Starts at first; a null first gives an empty cursor.
    explicit ListCursor(ListElement* first) : first_(first), current_(first) { TLG1_ENTER("ListCursor::ListCursor"); }
    virtual ~ListCursor();

    void setToFirst() {
        TLG1_ENTER("ListCursor::setToFirst");
        current_ = first_;
    }
    // Moves to the next element; stays at the end once there.
    void setToNext() {
        TLG1_ENTER("ListCursor::setToNext");
        if (current_ != nullptr) current_ = current_->getNextElement();
    }
    // Whether there is a current element.
    bool hasMoreElements() {
        TLG1_ENTER("ListCursor::hasMoreElements");
        return current_ != nullptr;
    }
    // The current element, null past the end; borrowed from the chain.
    ListElement* getCurrentElement() {
        TLG1_ENTER("ListCursor::getCurrentElement");
        return current_;
    }

private:
    ListElement* first_;
    ListElement* current_;
};
