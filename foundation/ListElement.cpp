// ListElement and ListCursor: see ListElement.h for the design.
#include "foundation/ListElement.h"

ListElement::~ListElement() {}

ListCursor::~ListCursor() {}
