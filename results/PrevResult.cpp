// PrevResult: see PrevResult.h.
#include "results/PrevResult.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/UTF8String.h"

// Holds one column's last number, text and time in separate fields, and owns its name and both
// texts until destruction.
PrevResult::PrevResult(const char* name)
    : columnName(strdup(name != nullptr ? name : "")),
      unsignedValue(0),
      signedValue(0),
      textValue(nullptr),
      utf8TextValue(nullptr),
      valueTime(0) {}

PrevResult::~PrevResult() {
    free(columnName);
    free(textValue);
    delete utf8TextValue;
}

void PrevResult::setValue(char* text) {
    // Setting the pointer already held must not free it, or textValue would be left dangling.
    if (text != textValue) free(textValue);
    textValue = text;
}

void PrevResult::setValue(UTF8String* text) {
    if (text != utf8TextValue) delete utf8TextValue;
    utf8TextValue = text;
}
