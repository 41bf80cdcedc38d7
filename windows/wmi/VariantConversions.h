// VariantConversions: how a WMI property value (a VARIANT from
// IWbemClassObject::Get, with the property's CIM type) becomes a number, a
// text or a row value of a column.
//
// Tags with any of the bits 0xF000 (array, vector, by-reference) and tags a
// conversion does not know (reals, dates, objects, VT_EMPTY ...) are
// unsupported: an error-class trace line names the attribute, and the result
// is 0 or no text. The functions never change or clear the VARIANT: the
// caller clears it. Texts are malloc'd and freed by the caller.
//
// Tests: tests/windows/wmi/VariantConversionsTest.cpp.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "results/Metric.h"

class ResultMetric;

// CIM types the rule looks at (the platform's values).
enum {
    WMI_CIM_STRING = 8,
    WMI_CIM_UINT32 = 19,
    WMI_CIM_SINT64 = 20,
    WMI_CIM_UINT64 = 21,
    WMI_CIM_DATETIME = 101,
    WMI_CIM_REFERENCE = 102,
};

// VT_BOOL gives -1 or 0; VT_I8 and VT_UI8 their low 32 bits; VT_UI4 its 32
// bits as a signed number; a text is read as a decimal number.
int convertVariantToInt(const VARIANT* value, const char* attribute);
// One conversion: the unsigned result is the bit pattern of the signed one,
// except that a text is read as an unsigned number (a uint64 property comes
// as text and may exceed the signed range).
long long convertVariantToInt64(const VARIANT* value, const char* attribute);
unsigned long long convertVariantToUint64(const VARIANT* value, const char* attribute);
// Decimal text of a number, a text converted to the system's ANSI code page,
// five blanks for VT_NULL; null when unsupported.
char* convertVariantToString(const VARIANT* value, const char* attribute);
// A copy of a text, five wide blanks for VT_NULL; null otherwise.
wchar_t* convertVariantToUnicodeString(const VARIANT* value, const char* attribute);

// Which group of raw metric types a column belongs to.
enum WmiValueGroup { WMI_TEXT_GROUP, WMI_32BIT_GROUP, WMI_64BIT_GROUP };
WmiValueGroup wmiValueGroup(RAW_METRIC_TYPE type);

// The row value of column m for a property: text columns take a CIM_STRING as
// UTF-8 text and anything else as ANSI text ("" when it has none); number
// columns take unsigned, signed 64-bit or 32-bit numbers by the CIM type. An
// unsigned 32-bit property keeps its 32 bits unsigned, whatever tag WMI gave
// it (it hands uint32 over as VT_I4). The attribute names the column in
// messages.
ResultMetric* makeWmiResultMetric(Metric* m, const VARIANT* value, long cimType, const char* attribute);

// The value a column takes when its property cannot be read: 0, "" or the
// unsigned 64-bit 0, by the column's group.
ResultMetric* makeWmiDefaultMetric(Metric* m);

// The framework's time text CYYMMDDHHMMSSmmm of a WMI date and time
// (yyyymmddHHMMSS.mmmmmmsUUU; fraction and offset dropped): a malloc'd text,
// "" for a text shorter than 14 characters.
char* wmiDateTimeToTimestamp(const VARIANT* value, const char* attribute);
