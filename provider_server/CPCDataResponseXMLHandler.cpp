#include "provider_server/CPCDataResponseXMLHandler.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_Socket.h"

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

}  // namespace

CPCDataResponseXMLHandler::CPCDataResponseXMLHandler()
    : attrGroupName_(nullptr), errorCode_(nullptr), error_(false), taskRC_(0), id_(-1), current_(nullptr) {}

CPCDataResponseXMLHandler::~CPCDataResponseXMLHandler() {
    free(attrGroupName_);
    free(errorCode_);
}

void CPCDataResponseXMLHandler::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("CPCDataResponseXMLHandler::startElement");
    // By first byte: a large answer is mostly "a" elements, one per value.
    switch (name[0]) {
    case 'a':
        if (name[1] == '\0') {
            addValue(attribute(attributes, "v"));
        } else if (strcmp(name, "attrGroup") == 0) {
            const char* group = attribute(attributes, "name");
            free(attrGroupName_);
            attrGroupName_ = group != nullptr ? strdup(group) : nullptr;
        } else if (strcmp(name, "attr") == 0) {
            addValue(attribute(attributes, "value"));
        }
        break;
    case 'd':
        if (strcmp(name, "dataResponse") == 0) {
            // Without an id the response can match no request.
            const char* id = attribute(attributes, "id");
            id_ = id != nullptr ? atoi(id) : -1;
        }
        break;
    case 'e':
        if (strcmp(name, "error") == 0) {
            const char* rc = attribute(attributes, "rc");
            free(errorCode_);
            errorCode_ = strdup(rc != nullptr ? rc : "");
            error_ = true;
        }
        break;
    case 'i':
        if (strcmp(name, "in") == 0 || strcmp(name, "instance") == 0) {
            instance* row;
            try {
                row = &rows_.emplace_back();
            } catch (const std::bad_alloc&) {
                TLG1_TRACE(TLG1_ERROR, "malloc failed");
                current_ = nullptr;
                return;
            }
            // The rows of an answer are of one width: the row before says
            // how many values to make room for.
            if (current_ != nullptr) row->values.reserve(current_->values.getCount());
            instances_.add(row);
            current_ = row;
        }
        break;
    case 't':
        if (strcmp(name, "taskResponse") == 0) {
            const char* id = attribute(attributes, "id");
            const char* rc = attribute(attributes, "rc");
            if (rc == nullptr) {
                // A result nobody stated must not count as success: the
                // response is left unmatched and the task times out.
                TLG1_TRACE(TLG1_ERROR, "taskResponse without rc ignored");
                id_ = -1;
                return;
            }
            taskRC_ = atoi(rc);
            id_ = id != nullptr ? atoi(id) : -1;
        }
        break;
    default:
        break;
    }
}

void CPCDataResponseXMLHandler::addValue(const char* value) {
    TLG1_ENTER("CPCDataResponseXMLHandler::addValue");
    if (current_ == nullptr) {
        // Positional values outside a row belong to no column.
        TLG1_TRACE(TLG1_ERROR, "value outside a row ignored");
        return;
    }
    // A value within the adopted line stays there: the parser has cut it
    // out in place, and nothing writes to the line after.
    uintptr_t at = (uintptr_t)value;
    uintptr_t start = (uintptr_t)line_.data();
    if (value != nullptr && at >= start && at < start + line_.size()) {
        current_->values.add(value);
        return;
    }
    // A missing value is a null value, sent as empty.
    char* copy = values_.copy(value);
    if (copy == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return;
    }
    current_->values.add(copy);
}

char* CPCDataResponseXMLHandler::adoptLine(std::string* line) {
    line_.swap(*line);
    line->clear();
    return &line_[0];
}

void CPCDataResponseXMLHandler::endElement(const char*) {}

void CPCDataResponseXMLHandler::fatalError(const char* message) {
    TLG1_ENTER("CPCDataResponseXMLHandler::fatalError");
    TLG1_TRACE(TLG1_ERROR, "Data response parse error found: %s", clientTextForTrace(message).c_str());
}
