/*
 * Turns a CIM-XML message into result rows and records whether its structure is that of a complete
 * response or export request. The parser calls back for each tag and text. Two trackers run side
 * by side: open_ holds the place of each open element on the expected path, while state_ says
 * whether an instance name or an instance is being read. Texts gather in values_ and types_ under
 * the property's name, and the end of an INSTANCE turns them into a row, one metric per raw
 * column. A handler serves one document, as its counters are not reset between parses.
 */
#include "query_classes/cim/CIMXMLHandler.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/HashMap.h"
#include "foundation/ListElement.h"
#include "foundation/Parser.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMTrace.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

bool isBlank(const char* text) {
    for (; *text != '\0'; text++)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    return true;
}

// CIM names (of methods and parameters) are compared without case.
bool namedAs(HashMap* attributes, const char* name) {
    // An element without a NAME matches nothing.
    const char* value = attribute(attributes, "NAME");
    return value != nullptr && strcasecmp(value, name) == 0;
}

// Whether a CIM type names a number (the value of a changed-value column is
// compared as a number then, as a text otherwise).
bool isNumericType(const std::string& type) {
    // The prefixes cover every width, such as uint8 and real64; boolean, datetime and string are
    // not numeric here.
    return type.rfind("uint", 0) == 0 || type.rfind("sint", 0) == 0 || type.rfind("real", 0) == 0;
}

}  // namespace

// cursor may be null: rows then carry only their instance name. It is borrowed, and endInstance
// moves it through the columns for every row.
CIMXMLHandler::CIMXMLHandler(ListCursor* cursor, int expectedCount)
    : keyBindingCount_(0),
      currentTag_(kNoTag),
      state_(kOutside),
      cursor_(cursor),
      expectedCount_(expectedCount),
      errorCode_(0),
      hasType_(false),
      roots_(0),
      rootIsCim_(false),
      strayText_(false),
      methodResponse_(false),
      instances_(0),
      exportInstances_(0),
      wellFormed_(false) {}

bool CIMXMLHandler::parse(char* text) {
    // The parser passes over what follows the last tag.
    const char* last = strrchr(text, '>');
    // Taken before the parser gets the writable text. "</CIM>xyz" leaves "xyz" and so is not
    // well-formed; a text with no '>' at all is checked whole.
    bool trailing = !isBlank(last != nullptr ? last + 1 : text);
    Parser parser(this);
    bool parsed = parser.parse(text);
    // Exactly one root is needed, so an empty document and two documents in a row both fail. Rows
    // built before a failure stay in results_ for the caller to take.
    wellFormed_ = parsed && !trailing && !strayText_ && roots_ == 1;
    return wellFormed_;
}

CIMXMLHandler::Frame CIMXMLHandler::frameOf(const char* tag, HashMap* attributes) const {
    // Gives the new element's place from its parent's, so it must run before the element is
    // pushed. Only the exact path is recognised: an IMETHODRESPONSE directly under MESSAGE is
    // kOther, and so is everything below a kOther element.
    if (open_.empty()) return strcmp(tag, "CIM") == 0 ? kCim : kOther;
    switch (open_.back()) {
        case kCim:
            return strcmp(tag, "MESSAGE") == 0 ? kMessage : kOther;
        case kMessage:
            if (strcmp(tag, "SIMPLERSP") == 0) return kSimpleRsp;
            return strcmp(tag, "SIMPLEEXPREQ") == 0 ? kSimpleExpReq : kOther;
        case kSimpleRsp:
            return strcmp(tag, "IMETHODRESPONSE") == 0 ? kMethodResponse : kOther;
        case kSimpleExpReq:
            return strcmp(tag, "EXPMETHODCALL") == 0 && namedAs(attributes, "ExportIndication") ? kExportCall : kOther;
        case kExportCall:
            return strcmp(tag, "EXPPARAMVALUE") == 0 && namedAs(attributes, "NewIndication") ? kNewIndication : kOther;
        default:
            return kOther;
    }
}

CIMXMLHandler::~CIMXMLHandler() {
    // Only rows that nobody took are left here; takeResults moves the others, and their ownership,
    // to its caller.
    for (ResultInstance* row : results_) delete row;
}

std::vector<ResultInstance*> CIMXMLHandler::takeResults() {
    std::vector<ResultInstance*> taken;
    taken.swap(results_);
    return taken;
}

std::string CIMXMLHandler::toTimestamp(const std::string& datetime) {
    // Turns yyyymmddhhmmss into a 16-digit stamp whose year counts from 1900 and whose last three
    // digits are zero. "20240315123045.000000+060" gives 2024 - 1900 = 124, then "0315123045",
    // then "000": "1240315123045000". The fraction and the UTC offset are dropped. A text that
    // does not start with 14 digits comes back unchanged.
    if (datetime.size() < 14) return datetime;
    for (size_t i = 0; i < 14; i++)
        if (datetime[i] < '0' || datetime[i] > '9') return datetime;
    int year = atoi(datetime.substr(0, 4).c_str());
    // An interval (ddddddddhhmmss.mmmmmm:000) has no year; neither has a
    // date the three-digit form cannot hold.
    if (year < 1900 || year > 2899 || (datetime.size() > 21 && datetime[21] == ':')) return datetime;
    char stamp[16];
    snprintf(stamp, sizeof stamp, "%03d", year - 1900);
    return std::string(stamp) + datetime.substr(4, 10) + "000";
}

void CIMXMLHandler::startElement(const char* tag, HashMap* attributes) {
    TLG1_BLOCK("CIMXMLHandler::startElement");
    if (tlg1Bits_ & TLG1_DETAIL1) {
        std::string listed;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            listed += cimtrace::shown(it.getKey()) + "=" + cimtrace::shown(static_cast<const char*>(it.getData())) + "\n";
        }
        TLG1_ALWAYS("start tag=%s\nAttributes:%s", cimtrace::shown(tag).c_str(), listed.c_str());
    }
    // An empty stack means this element is a root. A second root turns rootIsCim_ off again,
    // whatever its name.
    if (open_.empty()) {
        roots_++;
        rootIsCim_ = roots_ == 1 && strcmp(tag, "CIM") == 0;
    }
    // Read before the push below, after which back() would be the element itself.
    Frame parent = open_.empty() ? kOther : open_.back();
    Frame frame = frameOf(tag, attributes);
    if (frame == kMethodResponse) methodResponse_ = true;
    if (strcmp(tag, "INSTANCE") == 0) {
        // Counts instances at any depth, while exportInstances_ counts only those directly under
        // the NewIndication parameter, so the two differ when an instance stands anywhere else.
        instances_++;
        if (parent == kNewIndication) exportInstances_++;
    }
    // Every element is pushed, kOther ones too, because endElement pops one entry for each end
    // tag.
    open_.push_back(frame);
    switch (state_) {
        case kOutside:
            if (strcmp(tag, "INSTANCENAME") == 0) {
                const char* className = attribute(attributes, "CLASSNAME");
                instanceName_ = className != nullptr ? className : "";
                state_ = kInstanceName;
                keyBindingCount_ = 0;
            } else if (strcmp(tag, "ERROR") == 0) {
                const char* code = attribute(attributes, "CODE");
                const char* description = attribute(attributes, "DESCRIPTION");
                errorCode_ = code != nullptr ? atoi(code) : 0;
                errorDescription_ = description != nullptr ? description : "";
            } else if (strcmp(tag, "INSTANCE") == 0) {
                // An instance with no name before it, as in an exported indication, is entered
                // directly from here.
                state_ = kInstance;
            }
            break;
        case kInstanceName:
            if (strcmp(tag, "KEYBINDING") == 0) {
                const char* name = attribute(attributes, "NAME");
                // Builds the name as an object path: the class, a dot before the first key and
                // commas before the rest, with characters adding the quoted values, as in
                // Disk.Id="a",Host="b".
                instanceName_ += keyBindingCount_ == 0 ? "." : ",";
                instanceName_ += name != nullptr ? name : "";
                currentName_ = name != nullptr ? name : "";
                keyBindingCount_++;
            } else if (strcmp(tag, "KEYVALUE") == 0) {
                currentTag_ = kKeyValue;
                const char* type = attribute(attributes, "VALUETYPE");
                hasType_ = type != nullptr;
                currentType_ = hasType_ ? type : "";
            } else if (strcmp(tag, "INSTANCE") == 0) {
                // The end of INSTANCENAME leaves this state in place, so that the INSTANCE
                // following it in a named instance gets the name just built.
                state_ = kInstance;
            }
            break;
        case kInstance:
            if (strcmp(tag, "PROPERTY") == 0 || strcmp(tag, "PROPERTY.ARRAY") == 0) {
                const char* name = attribute(attributes, "NAME");
                const char* type = attribute(attributes, "TYPE");
                currentName_ = name != nullptr ? name : "";
                hasType_ = type != nullptr;
                currentType_ = hasType_ ? type : "";
            } else if (strcmp(tag, "VALUE") == 0) {
                currentTag_ = kValue;
            }
            break;
    }
}

void CIMXMLHandler::characters(const char* text) {
    TLG1_BLOCK("CIMXMLHandler::characters");
    TLG1_TRACE(TLG1_DETAIL1, "characters=%s", cimtrace::shown(text).c_str());
    // The parser may pass on text outside the root element; parse rejects the document for it
    // unless it is only white space.
    if (open_.empty() && !isBlank(text)) strayText_ = true;
    // Text counts only inside a KEYVALUE or VALUE whose type is known, since the type decides the
    // conversion. Line breaks between elements end up here too and are dropped.
    if (currentTag_ == kNoTag || !hasType_) {
        if (currentTag_ == kNoTag)
            TLG1_TRACE(TLG1_DETAIL, "Could not process Characters in XML - no currentTag was found value=%s",
                       cimtrace::shown(text).c_str());
        if (!hasType_)
            TLG1_TRACE(TLG1_DETAIL, "Could not process Characters in XML - no type was found value=%s",
                       cimtrace::shown(text).c_str());
        return;
    }
    if (currentTag_ == kKeyValue) {
        instanceName_ += "=\"";
        instanceName_ += text;
        instanceName_ += "\"";
    } else {
        std::string value = text;
        if (currentType_ == "boolean") {
            // Stored as a digit so that a numeric column can read it.
            value = value == "TRUE" ? "1" : "0";
        } else if (currentType_ == "datetime") {
            value = toTimestamp(value);
        }
        // A later value under the same name replaces the earlier one. The type is stored in the
        // same call, so every entry in values_ has one in types_.
        values_[currentName_] = value;
    }
    types_[currentName_] = currentType_;
}

void CIMXMLHandler::endElement(const char* tag) {
    TLG1_BLOCK("CIMXMLHandler::endElement");
    TLG1_TRACE(TLG1_DETAIL1, "end tag=%s", cimtrace::shown(tag).c_str());
    if (!open_.empty()) open_.pop_back();
    if (strcmp(tag, "KEYVALUE") == 0 || strcmp(tag, "VALUE") == 0) {
        currentTag_ = kNoTag;
    } else if (strcmp(tag, "INSTANCENAME") == 0) {
        TLG1_TRACE(TLG1_DETAIL1, "Instance name = %s\n", cimtrace::shown(instanceName_).c_str());
    } else if (strcmp(tag, "INSTANCE") == 0 && state_ == kInstance) {
        endInstance();
    }
}

void CIMXMLHandler::endInstance() {
    TLG1_BLOCK("CIMXMLHandler::endElement");
    ResultInstance* row = new ResultInstance(instanceName_.c_str(), expectedCount_);
    // Stored before it is filled, so the handler owns the row from the start.
    results_.push_back(row);
    if (cursor_ != nullptr) {
        for (cursor_->setToFirst(); cursor_->hasMoreElements(); cursor_->setToNext()) {
            Metric* metric = static_cast<Metric*>(cursor_->getCurrentElement());
            // Only raw columns that are not derived take their value from the answer; the others
            // get no metric here.
            if (metric->getMetricType() != RAW_METRIC || metric->isDerived()) continue;
            const char* metricName = metric->getMetricName() != nullptr ? metric->getMetricName() : "";
            auto found = values_.find(metricName);
            const bool present = found != values_.end();
            // types_ is indexed only for a value that is present, so the lookup does not insert an
            // empty type.
            const std::string type = present ? types_[metricName] : "";
            const char* text = present ? found->second.c_str() : "";
            if (!present) TLG1_TRACE(TLG1_DETAIL1, "Missing metric %s\n", metricName);
            const RAW_METRIC_TYPE raw = metric->getRawMetricType();
            // A text column, and the columns that keep or compare a text value.
            if (raw == STRING_DATA || raw == PREVIOUS_STRING_DATA || (raw == VALUE_CHANGED && present && !isNumericType(type))) {
                // A missing property gives a text column an empty text. A changed-value column
                // takes this path only for a present value of a non-numeric type; a missing one
                // becomes a numeric 0 further down.
                UTF8String* value = new UTF8String();
                value->initFromUTF8String(text);
                row->addMetric(new ResultMetric(metric, value));
                continue;
            }
            TLG1_TRACE(TLG1_DETAIL1, "Type of metric %s is %s", metricName, cimtrace::shown(type).c_str());
            if (raw == NUMERIC_DATA) {
                if (!present) {
                    row->addMetric(new ResultMetric(metric, 0));
                } else if (type == "sint64") {
                    row->addMetric(new ResultMetric(metric, (long long)strtoll(text, nullptr, 10)));
                } else if (type == "uint64") {
                    // The unsigned conversion keeps the upper half of the range: strtoll would
                    // stop 18446744073709551615 at 9223372036854775807.
                    row->addMetric(new ResultMetric(metric, (unsigned long long)strtoull(text, nullptr, 10)));
                } else {
                    // 32 bits, as the column holds them: uint32 4294967295 reads as -1.
                    row->addMetric(new ResultMetric(metric, (int)(unsigned int)strtoll(text, nullptr, 10)));
                }
            } else if (!present || type.empty() || type[0] == 's') {
                // The remaining raw types hold 64 bits whatever the property's width, and the
                // first letter of the type picks the sign: a sint32 of -5 stays -5. Conversion
                // stops at the first character that is no digit, so a real32 of 3.75 counts as 3
                // in the branch below.
                row->addMetric(new ResultMetric(metric, present ? (long long)strtoll(text, nullptr, 10) : 0LL));
            } else {
                row->addMetric(new ResultMetric(metric, (unsigned long long)strtoull(text, nullptr, 10)));
            }
        }
    }
    // Must come before the clear, which empties what it lists.
    if (tlg1Bits_ & TLG1_DETAIL1)
        for (const auto& pair : values_)
            TLG1_ALWAYS("%s=%s\n", cimtrace::shown(pair.first).c_str(), cimtrace::shown(pair.second).c_str());
    // Without this, a property missing from the next instance would show this one's value. types_
    // may keep old entries, because it is read only where values_ has the name, and characters
    // sets both together.
    values_.clear();
    state_ = kOutside;
}

// Traces only. Rows and state stay as they are, so instances completed before the error can still
// be taken.
void CIMXMLHandler::fatalError(const char* message) {
    TLG1_BLOCK("CIMXMLHandler::fatalError");
    TLG1_TRACE(TLG1_ERROR, "Error found: %s\n", cimtrace::shown(message).c_str());
}
