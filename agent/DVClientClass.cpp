// DVClientClass: see DVClientClass.h.
#include "agent/DVClientClass.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "agent/AttributeMeta.h"
#include "agent/RowSink.h"
#include "foundation/HashMap.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "platform/nls/txc2.h"

// Turns attribute values into fixed-width fields of a row and keeps, for an attribute group, its
// metrics and the age of its last collection. The put methods find a field by the attribute's
// offset and size and fill it completely, text with blanks and integers with sign bytes;
// sendRowToEGN then hands the finished row to the request. Expiry counts from the last
// updateLastTime, so a new object counts as expired until its first collection. The table of
// enumerations belongs to the class, not to one object, and is created by the first addition.
HashMap* DVClientClass::agentDefPerfEnumHash = nullptr;

namespace {

const int DEFAULT_CACHE_SECONDS = 30;

bool isStringType(int type) { return type == 1 || type == 2; }
bool isIntegerType(int type) { return type == 0 || type == 3 || type == 4 || type == 5; }

// Stores the low-order `size` bytes of value (sign-extended past 8 bytes) at
// destination in the machine's byte order; bytewise, so any alignment works.
void storeInteger(char* destination, int size, long long value) {
    // The lowest-addressed byte of a 1 is 1 only on a little-endian machine.
    const uint16_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    const unsigned long long bits = static_cast<unsigned long long>(value);
    const unsigned char fill = value < 0 ? 0xFF : 0x00;
    for (int i = 0; i < size; i++) {  // i counts from the least significant byte
        // Beyond eight bytes the sign is repeated, because shifting a 64-bit value by 64 or more
        // is undefined. A field shorter than the value keeps the low bytes only: 65537 in two
        // bytes becomes 1.
        unsigned char byte = i < 8 ? static_cast<unsigned char>(bits >> (8 * i)) : fill;
        // Example: 258 in two bytes is stored as 02 01 on a little-endian machine and as 01 02 on
        // a big-endian one.
        destination[littleEndian ? i : size - 1 - i] = static_cast<char>(byte);
    }
}

// The longest prefix of at most limit bytes of a UTF-8 text that ends on a
// character boundary, so a cut never leaves half a character in a column.
int utf8Prefix(const char* text, int length, int limit) {
    if (length <= limit) return length;
    // Steps back while the first byte left out continues a character. With the bytes 61 C3 A9 and
    // a limit of 2, A9 is a continuation, so the cut moves to 1 and only the 61 is kept. Reading
    // text[limit] is within the text, as it is longer than the limit here.
    int cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    return cut;
}

// The attribute's place in the row, or null when nothing is to be written.
char* destinationOf(char* row, AttributeMeta* attribute) {
    // Callers take null as a reason to skip the attribute, not as an error.
    if (row == nullptr || attribute->isHidden() || attribute->getSize() <= 0) return nullptr;
    return row + attribute->getOffset();
}

// The size bytes at destination: the UTF-8 text cut at a character's start,
// blanks after (null text: blanks only).
void fillUTF8(char* destination, int size, const char* text, int length) {
    int written = 0;
    if (text != nullptr) {
        written = utf8Prefix(text, length, size);
        memcpy(destination, text, (size_t)written);
    }
    // The field carries no terminator; a text that fills it leaves no blank at all.
    memset(destination + written, ' ', (size_t)(size - written));
}

}  // namespace

// Takes copies of both names, with null becoming an empty text, so the caller may free its own.
// The cache period is read from the environment once, here; a later change does not reach an
// existing object.
DVClientClass::DVClientClass(const char* application, const char* attributeGroup, DV_CLIENT_CLASS_TYPE type)
    : application_(strdup(application != nullptr ? application : "")),
      attributeGroup_(strdup(attributeGroup != nullptr ? attributeGroup : "")),
      type_(type),
      lastCollectionTime_(0),
      cacheSeconds_(DEFAULT_CACHE_SECONDS),
      metricCount_(0),
      ratesOrDeltas_(false),
      pureEvent_(false) {
    TLG1_ENTER("DVClientClass::DVClientClass");
    const char* ttl = UTL1_GetEnv("UMX_DP_CACHE_TTL", nullptr);
    if (ttl == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "DVClientClass timeout interval for group %s is the default 30 seconds",
                   attributeGroup_);
        return;
    }
    // atoi supplies the value and strtol only shows whether the whole text was a number. So "45s"
    // is traced as not valid but still gives 45, while "abc" gives 0 and ends up as 1 second.
    int seconds = atoi(ttl);
    char* end = nullptr;
    strtol(ttl, &end, 10);
    // Read by every table: said once.
    static std::atomic<bool> told{false};
    // The flag is exchanged only after a value proved invalid, so a good value does not use up the
    // one message; being atomic, it lets one thread alone write it.
    if ((end == ttl || *end != '\0' || seconds < 1) && !told.exchange(true))
        TLG1_TRACE(TLG1_ERROR, "UMX_DP_CACHE_TTL value <%.64s> is not valid, must be a number of seconds of at least 1, "
                   "using %d\n", ttl, seconds < 1 ? 1 : seconds);
    // Zero and negative values are raised to 1, the shortest period.
    if (seconds <= 1) {
        cacheSeconds_ = 1;
        TLG1_TRACE(TLG1_DETAIL, "DVClientClass timeout interval for group %s is the default %d seconds",
                   attributeGroup_, cacheSeconds_);
    } else {
        cacheSeconds_ = seconds;
        TLG1_TRACE(TLG1_DETAIL, "DVClientClass timeout interval for group %s is %d seconds", attributeGroup_,
                   cacheSeconds_);
    }
}

DVClientClass::~DVClientClass() {
    free(application_);
    free(attributeGroup_);
    metrics_.clear();
    if (agentDefPerfEnumHash != nullptr) {
        agentDefPerfEnumHash->foreach(hashMapFreeKeyData, nullptr);
        delete agentDefPerfEnumHash;
        agentDefPerfEnumHash = nullptr;
    }
}

void DVClientClass::start() {}

void DVClientClass::setRequestInfo(const char*, const List*) {}

void DVClientClass::removeRequestInfo(const char*) {}

void DVClientClass::appendMetric(ListElement* metric, bool needsPreviousValues) {
    if (metric == nullptr) return;
    // Once set, the flag stays: one metric that needs previous values is enough for the group.
    if (needsPreviousValues) ratesOrDeltas_ = true;
    metrics_.append(metric);
    metricCount_++;
}

// The last second counts as expired: collected at 1000 with a period of 30, the data is good up to
// 1029 and expired from 1030.
bool DVClientClass::isExpired() { return (long long)UTL1_Time() - (long long)lastCollectionTime_ >= cacheSeconds_; }

long DVClientClass::secondsUntilExpired() {
    const long long left = (long long)lastCollectionTime_ + cacheSeconds_ - (long long)UTL1_Time();
    // Kept between one second and one day, so a caller that waits this long never gets zero or a
    // negative time. Collected at 1000 with a period of 30, the result is 20 at 1010 and 1 at
    // 1040.
    return left < 1 ? 1 : left > 86400 ? 86400 : (long)left;
}

ListCursor DVClientClass::getMetricCursor() { return ListCursor(metrics_.first()); }

void DVClientClass::updateLastTime() { lastCollectionTime_ = UTL1_Time(); }

void DVClientClass::setPureEventBased(bool pure) {
    TLG1_ENTER("DVClientClass::setPureEventBased");
    pureEvent_ = pure;
    if (pure) TLG1_TRACE(TLG1_DETAIL1, "Attribute group is pure event based.");
}

void DVClientClass::getTimeStamp(char* buffer) { formatTimeStamp(lastCollectionTime_, buffer); }

// Writes local time as year, month, day, hour, minute, second and a millisecond part that is
// always 000. The year counts from 1900 in three digits, so 5 March 2024, 14:07:09 becomes
// 1240305140709000. The buffer must hold DV_TIMESTAMP_SIZE bytes.
void DVClientClass::formatTimeStamp(time_t when, char* buffer) {
    struct tm local;
    // Cleared first so that a failed conversion formats zeros instead of whatever was on the
    // stack.
    memset(&local, 0, sizeof local);
    localtime_r(&when, &local);
    char text[80];
    snprintf(text, sizeof text, "%03d%02d%02d%02d%02d%02d%03d", local.tm_year, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec, 0);
    memcpy(buffer, text, DV_TIMESTAMP_SIZE - 1);
    buffer[DV_TIMESTAMP_SIZE - 1] = '\0';
}

AttributeGroupMeta* DVClientClass::getAttrGroupMeta(RowSink* request) {
    return request != nullptr ? request->getRowMeta() : nullptr;
}

void DVClientClass::sendRowToEGN(RowSink* request, char* row, int rowSize) {
    // Without a request the row is dropped silently.
    if (request != nullptr) request->AddData(row, rowSize);
}

void DVClientClass::putString(char* row, AttributeMeta* attribute, const char* text, bool toUTF8) {
    TLG1_BLOCK("DVClientClass::putString");
    // A type that does not match is reported, and the text is stored all the same.
    if (!isStringType(attribute->getType())) {
        TLG1_ALWAYS("ERROR: Attribute is not of string type '%s' (%d)\n", attribute->getName(), attribute->getType());
    }
    char* destination = destinationOf(row, attribute);
    if (destination == nullptr) return;
    int size = attribute->getSize();
    if (text == nullptr) text = "";
    int written = 0;
    if (!toUTF8) {
        // Reads no more than the field's size, so a longer text is cut there by bytes.
        written = (int)strnlen(text, (size_t)size);
        memcpy(destination, text, (size_t)written);
    } else {
        // Convert the whole text and cut the UTF-8 form: cutting the local
        // text first could split one of its multi-byte characters.
        int length = (int)strlen(text);
        if (length > 0) {
            // Room for four UTF-8 bytes for each input byte, and one more.
            std::vector<char> utf8((size_t)length * 4 + 1);
            int status = 0;
            int converted = TXC2_toUTF8(applicationLocale, text, length, utf8.data(), (int)utf8.size(), &status);
            // After a failed conversion nothing counts as written, so the blank fill below covers
            // the whole field and no partial text is left in it.
            if (converted < 0 || status != 0) {
                TLG1_TRACE(TLG1_ERROR, "ERROR: cannot convert '%s' to UTF-8 (%d)\n", attribute->getName(), status);
            } else {
                written = utf8Prefix(utf8.data(), converted, size);
                memcpy(destination, utf8.data(), (size_t)written);
            }
        }
    }
    memset(destination + written, ' ', (size_t)(size - written));
}

void DVClientClass::putUTF8String(char* row, AttributeMeta* attribute, UTF8String* text) {
    TLG1_BLOCK("DVClientClass::putUTF8String");
    if (!isStringType(attribute->getType())) {
        TLG1_ALWAYS("ERROR: Attribute is not of string type '%s' (%d)\n", attribute->getName(), attribute->getType());
    }
    char* destination = destinationOf(row, attribute);
    if (destination == nullptr) return;
    const char* value = text != nullptr ? text->getUTF8Value() : nullptr;
    // A missing object and an object without a value both give a field of blanks.
    fillUTF8(destination, attribute->getSize(), value, value != nullptr ? text->getLength() : 0);
}

void DVClientClass::putUTF8Text(char* row, AttributeMeta* attribute, const char* text, int length) {
    TLG1_BLOCK("DVClientClass::putUTF8String");
    if (!isStringType(attribute->getType())) {
        TLG1_ALWAYS("ERROR: Attribute is not of string type '%s' (%d)\n", attribute->getName(), attribute->getType());
    }
    char* destination = destinationOf(row, attribute);
    // The length is in bytes and the text needs no terminator, as nothing past the length is read.
    if (destination != nullptr) fillUTF8(destination, attribute->getSize(), text, length);
}

void DVClientClass::putInt(char* row, AttributeMeta* attribute, int value) {
    TLG1_BLOCK("DVClientClass::putInt");
    if (!isIntegerType(attribute->getType())) {
        TLG1_ALWAYS("ERROR: Attribute is not of integer type '%s' (%d)\n", attribute->getName(), attribute->getType());
    }
    char* destination = destinationOf(row, attribute);
    // The value is widened with its sign, so -1 fills a field of any size with FF bytes.
    if (destination != nullptr) storeInteger(destination, attribute->getSize(), value);
}

void DVClientClass::putInt64(char* row, AttributeMeta* attribute, long long value) {
    TLG1_BLOCK("DVClientClass::putInt64");
    if (!isIntegerType(attribute->getType())) {
        TLG1_ALWAYS("ERROR: Attribute is not of integer type '%s' (%d)\n", attribute->getName(), attribute->getType());
    }
    char* destination = destinationOf(row, attribute);
    if (destination != nullptr) storeInteger(destination, attribute->getSize(), value);
}

void DVClientClass::addPerfObjEnum(const char* enumeration, const char* errorCode) {
    TLG1_ENTER("DVClientClass::addPerfObjEnum");
    if (enumeration == nullptr || errorCode == nullptr) return;
    if (agentDefPerfEnumHash == nullptr) agentDefPerfEnumHash = new HashMap();
    TLG1_TRACE(TLG1_DETAIL1, "Adding perf obj enum - enum=%s, error_code=%s.", enumeration, errorCode);
    const char* storedKey = nullptr;
    // The old entry is taken out first because the table holds plain pointers to allocated texts:
    // its value is freed, and its key is handed back to be used again. Putting over it directly
    // would lose track of them.
    const void* previous = agentDefPerfEnumHash->remove(enumeration, &storedKey);
    free(const_cast<void*>(previous));
    // The table gets its own copies, so the caller's texts need not outlive the call; a new key is
    // allocated only when none was stored before.
    agentDefPerfEnumHash->put(storedKey != nullptr ? storedKey : strdup(enumeration), strdup(errorCode));
}

bool DVClientClass::isAgentPerfObjEnum(const char* enumeration) {
    TLG1_ENTER("DVClientClass::isAgentPerfObjEnum");
    // Before the first addition there is no table, and every name is answered with false.
    if (agentDefPerfEnumHash == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "no perf obj enum hashtable. Can't look up  %s.", enumeration);
        return false;
    }
    TLG1_TRACE(TLG1_DETAIL1, "looking for perf obj enum - enum=%s.", enumeration);
    return enumeration != nullptr && agentDefPerfEnumHash->contains(enumeration);
}
