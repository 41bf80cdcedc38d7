// DVClientClassList: the process's registry of query classes.
//
// The chain owns the classes for the life of the process (only QwTerminate
// deletes them); the map from attribute-group name to class owns nothing.
//
// Tests: tests/agent/DVClientClassTest.cpp.
#pragma once

#include "foundation/HashMap.h"
#include "foundation/ListElement.h"

class DVClientClass;

class DVClientClassList {
public:
    DVClientClassList();
    // Frees the map only: the classes are deleted by their owner beforehand.
    ~DVClientClassList();

    DVClientClassList(const DVClientClassList&) = delete;
    DVClientClassList& operator=(const DVClientClassList&) = delete;

    // Appends the class (ownership passes) and maps its attribute group to it;
    // a later class of the same group wins the map, both stay in the chain.
    void addClientClass(DVClientClass* queryClass);
    // Over the chain in order of addition.
    ListCursor getClassListCursor();
    // The class registered last for attributeGroup, or null.
    DVClientClass* getClientClass(const char* attributeGroup) const;

private:
    DVClientClass* head_;
    DVClientClass* tail_;
    HashMap classes_;
};
