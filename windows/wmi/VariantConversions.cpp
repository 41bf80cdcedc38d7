// VariantConversions: see VariantConversions.h.
#include "windows/wmi/VariantConversions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/ResultMetric.h"

namespace {

// Turns the VARIANT of a WMI property into a number, a text or a ResultMetric. makeWmiResultMetric
// picks the conversion from the column's group and the property's CIM type, because the tag alone
// does not tell a uint32 from a signed number. The conversions refuse a null pointer or a modified
// tag before they read the value, then switch on the base tag and read the matching union member.
// Converted texts come from malloc and belong to the caller; no state is kept between calls.
const char* nameOr(const char* attribute) { return attribute != nullptr ? attribute : ""; }

// Traces an unsupported tag; the callers then return 0 or no text.
void unsupported(const VARIANT* value, const char* attribute) {
    TLG1_BLOCK("convertVariant");
    TLG1_TRACE(TLG1_ERROR, "Unsupported VARIANT type for attribute %s: %04x\n", nameOr(attribute),
               value != nullptr ? (unsigned)value->vt : 0u);
}

// Must be checked before baseTag is trusted with the value: an array of texts, VT_ARRAY | VT_BSTR
// (0x2008), has the base tag 8 and would otherwise be read as a single BSTR.
bool isModified(const VARIANT* value) { return (value->vt & 0xF000) != 0; }

// The tag without its modifier bits.
VARTYPE baseTag(const VARIANT* value) { return value->vt & 0xFFF; }

// COM treats a null BSTR as an empty text, and the callers pass the result on to functions that
// need a valid pointer.
const wchar_t* textOf(const VARIANT* value) { return value->bstrVal != nullptr ? value->bstrVal : L""; }

char* copyOf(const char* text) {
    size_t length = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(length));
    if (copy != nullptr) memcpy(copy, text, length);
    return copy;
}

// Wide text in the system's ANSI code page; "" when the platform converts it
// to nothing.
char* toAnsi(const wchar_t* text) {
    // The length -1 makes both calls count the terminator, so "abc" asks for 4 bytes and malloc
    // needs no extra one.
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return copyOf("");
    char* ansi = static_cast<char*>(malloc((size_t)bytes));
    if (ansi == nullptr) return nullptr;
    // With a different count the buffer may lack its terminator, so it is cut to an empty text.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, bytes, nullptr, nullptr) != bytes) ansi[0] = '\0';
    return ansi;
}

char* decimal(long long number) {
    // The longest result, -9223372036854775808, takes 20 characters and a terminator.
    char text[24];
    snprintf(text, sizeof text, "%lld", number);
    return copyOf(text);
}

char* unsignedDecimal(unsigned long long number) {
    char text[24];
    snprintf(text, sizeof text, "%llu", number);
    return copyOf(text);
}

// WMI hands uint32 properties over as VT_I4: their 32 bits are unsigned.
bool isUint32AsI4(const VARIANT* value, long cimType) {
    // A uint32 of 4294967295 reads as -1 through lVal, and a signed conversion would show it that
    // way.
    return value != nullptr && cimType == WMI_CIM_UINT32 && value->vt == VT_I4;
}

}  // namespace

int convertVariantToInt(const VARIANT* value, const char* attribute) {
    if (value == nullptr || isModified(value)) {
        unsupported(value, attribute);
        return 0;
    }
    switch (baseTag(value)) {
    case VT_NULL:
        return 0;
    case VT_I2:
        return value->iVal;
    case VT_I4:
        return value->lVal;
    case VT_BSTR:
        // Text that does not start with a number gives 0, without a trace.
        return (int)wcstol(textOf(value), nullptr, 10);
    case VT_BOOL:
        return value->boolVal;
    case VT_I1:
        return value->cVal;
    case VT_UI1:
        return value->bVal;
    case VT_UI2:
        return value->uiVal;
    case VT_UI4:
        return (int)value->ulVal;
    case VT_I8:
        // Keeps the low half: 4294967298 (0x100000002) becomes 2, and 4294967295 becomes -1.
        return (int)(unsigned)(value->llVal & 0xFFFFFFFF);
    case VT_UI8:
        return (int)(unsigned)(value->ullVal & 0xFFFFFFFF);
    case VT_INT:
        return value->intVal;
    case VT_UINT:
        return (int)value->uintVal;
    default:
        unsupported(value, attribute);
        return 0;
    }
}

long long convertVariantToInt64(const VARIANT* value, const char* attribute) {
    // Text is parsed here because it may carry a minus sign; the other tags go through the
    // unsigned conversion, whose bits cast back to the same signed number.
    if (value != nullptr && !isModified(value) && baseTag(value) == VT_BSTR) {
        return wcstoll(textOf(value), nullptr, 10);
    }
    return (long long)convertVariantToUint64(value, attribute);
}

unsigned long long convertVariantToUint64(const VARIANT* value, const char* attribute) {
    if (value == nullptr || isModified(value)) {
        unsupported(value, attribute);
        return 0;
    }
    switch (baseTag(value)) {
    case VT_NULL:
        return 0;
    case VT_I2:
        // Widening through long long extends the sign: -1 becomes 18446744073709551615, which
        // convertVariantToInt64 casts back to -1.
        return (unsigned long long)(long long)value->iVal;
    case VT_I4:
        return (unsigned long long)(long long)value->lVal;
    case VT_BSTR:
        return wcstoull(textOf(value), nullptr, 10);
    case VT_I1:
        return (unsigned long long)(long long)value->cVal;
    case VT_UI1:
        return value->bVal;
    case VT_UI2:
        return value->uiVal;
    case VT_UI4:
        return value->ulVal;
    case VT_I8:
        return (unsigned long long)value->llVal;
    case VT_UI8:
        return value->ullVal;
    case VT_INT:
        return (unsigned long long)(long long)value->intVal;
    case VT_UINT:
        return value->uintVal;
    default:
        unsupported(value, attribute);
        return 0;
    }
}

char* convertVariantToString(const VARIANT* value, const char* attribute) {
    if (value == nullptr || isModified(value)) {
        unsupported(value, attribute);
        return nullptr;
    }
    switch (baseTag(value)) {
    case VT_NULL:
        return copyOf("     ");
    case VT_I2:
        return decimal(value->iVal);
    case VT_I4:
        return decimal(value->lVal);
    case VT_BSTR:
        return toAnsi(textOf(value));
    case VT_I1:
        return decimal(value->cVal);
    case VT_UI1:
        return unsignedDecimal(value->bVal);
    case VT_UI2:
        return unsignedDecimal(value->uiVal);
    case VT_UI4:
        return unsignedDecimal(value->ulVal);
    case VT_UI8:
        return unsignedDecimal(value->ullVal);
    case VT_UINT:
        return unsignedDecimal(value->uintVal);
    default:
        unsupported(value, attribute);
        return nullptr;
    }
}

wchar_t* convertVariantToUnicodeString(const VARIANT* value, const char* attribute) {
    const wchar_t* text = nullptr;
    if (value != nullptr && !isModified(value) && baseTag(value) == VT_NULL) {
        text = L"     ";
    } else if (value != nullptr && !isModified(value) && baseTag(value) == VT_BSTR) {
        text = textOf(value);
    } else {
        unsupported(value, attribute);
        return nullptr;
    }
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(malloc(bytes));
    if (copy != nullptr) memcpy(copy, text, bytes);
    return copy;
}

WmiValueGroup wmiValueGroup(RAW_METRIC_TYPE type) {
    switch (type) {
    case STRING_DATA:
    case VALUE_CHANGED:
    case PREVIOUS_STRING_DATA:
        return WMI_TEXT_GROUP;
    case NUMERIC_DATA:
    case PREVIOUS_NUMERIC_DATA:
        return WMI_32BIT_GROUP;
    default:
        return WMI_64BIT_GROUP;
    }
}

ResultMetric* makeWmiResultMetric(Metric* m, const VARIANT* value, long cimType, const char* attribute) {
    WmiValueGroup group = wmiValueGroup(m->getRawMetricType());
    if (group == WMI_TEXT_GROUP) {
        // A CIM string stays wide until it becomes UTF-8, so characters outside the ANSI code page
        // survive.
        if (cimType == WMI_CIM_STRING) {
            wchar_t* wide = convertVariantToUnicodeString(value, attribute);
            UTF8String* text = new UTF8String();
            if (wide != nullptr) {
                text->initFromWideString(wide);
            } else {
                text->initFromUTF8String("");
            }
            free(wide);
            return new ResultMetric(m, text);
        }
        char* text = isUint32AsI4(value, cimType) ? unsignedDecimal((unsigned)value->lVal)
                                                  : convertVariantToString(value, attribute);
        ResultMetric* result = new ResultMetric(m, text != nullptr ? text : "");
        free(text);
        return result;
    }
    // Tested before the groups, so that a large uint32 does not turn negative in a 32-bit column.
    // A VT_I4 of -1 widens to 64 one bits, and the mask leaves 4294967295.
    bool unsigned32 = cimType == WMI_CIM_UINT32 || (value != nullptr && (value->vt == VT_UI4 || value->vt == VT_UINT));
    if (unsigned32) return new ResultMetric(m, convertVariantToUint64(value, attribute) & 0xFFFFFFFFull);
    // The CIM type outranks the group here: a uint64 keeps its full range even in a 32-bit column.
    if (cimType == WMI_CIM_UINT64) return new ResultMetric(m, convertVariantToUint64(value, attribute));
    if (group == WMI_64BIT_GROUP || cimType == WMI_CIM_SINT64) {
        return new ResultMetric(m, convertVariantToInt64(value, attribute));
    }
    return new ResultMetric(m, convertVariantToInt(value, attribute));
}

// The type of each literal selects the ResultMetric constructor: 0 is an int, 0ull an unsigned
// 64-bit number. Dropping the suffix would change the kind of value stored.
ResultMetric* makeWmiDefaultMetric(Metric* m) {
    switch (wmiValueGroup(m->getRawMetricType())) {
    case WMI_TEXT_GROUP:
        return new ResultMetric(m, "");
    case WMI_32BIT_GROUP:
        return new ResultMetric(m, 0);
    default:
        return new ResultMetric(m, 0ull);
    }
}

char* wmiDateTimeToTimestamp(const VARIANT* value, const char* attribute) {
    char* text = convertVariantToString(value, attribute);
    // The five blanks that stand for VT_NULL are also shorter than 14, so a null date gives an
    // empty text.
    if (text == nullptr || strlen(text) < 14) {
        free(text);
        return copyOf("");
    }
    char year[5] = {text[0], text[1], text[2], text[3], '\0'};
    char century[16];
    // 2024 - 1900 = 124, so 20240115103000.000000+060 becomes 1240115103000000; 1999 gives 099.
    snprintf(century, sizeof century, "%03d", atoi(year) - 1900);
    char timestamp[17];
    // The precisions cap the text at 3 + 10 + 3 = 16 characters, which fills the buffer together
    // with the terminator.
    snprintf(timestamp, sizeof timestamp, "%.3s%.10s000", century, text + 4);
    free(text);
    return copyOf(timestamp);
}
