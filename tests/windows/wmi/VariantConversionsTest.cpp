// The VARIANT conversions of WMI property values, tag by tag, the rule that
// makes a column's value from a property and its CIM type (unsigned 32-bit
// properties keep their 32 bits unsigned, also when WMI hands them over as
// VT_I4), and the framework time text of a WMI date and time.
#include <windows.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/foundation/TraceCapture.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "windows/wmi/VariantConversions.h"

namespace {

using std::string;

// A recipe for a VARIANT rather than the VARIANT itself, so the case tables can be copied freely
// and hold no BSTR that someone has to free.
typedef std::function<void(VARIANT*)> Fill;

// A VARIANT for one case, cleared at the end.
struct Value {
    // VariantInit comes first because a fill sets only the tag and one member.
    explicit Value(const Fill& fill) {
        VariantInit(&v);
        fill(&v);
    }
    // Frees the BSTR that text() allocates. For a VT_BYREF value VariantClear leaves the target
    // alone, so that may be a static variable.
    ~Value() { VariantClear(&v); }
    VARIANT v;
};

Fill tag(VARTYPE vt, const std::function<void(VARIANT*)>& set) {
    return [vt, set](VARIANT* v) {
        v->vt = vt;
        set(v);
    };
}
// Keeps only the pointer t, so the text must outlive the Fill; the cases pass literals. Each run
// allocates a new BSTR, which then belongs to the VARIANT.
Fill text(const wchar_t* t) {
    return [t](VARIANT* v) {
        v->vt = VT_BSTR;
        v->bstrVal = SysAllocString(t);
    };
}

// Not zero, so a conversion that followed the pointer would give 7 instead of the expected 0.
LONG byReference = 7;

// Stands for a null result, so that it can be told from an empty text.
const char* const kNone = "<none>";

// Takes over a result that was allocated with malloc: copies it, then frees it. Null is allowed,
// as free ignores it.
string textOf(char* t) {
    string result = t != nullptr ? t : kNone;
    free(t);
    return result;
}

// As textOf, but cuts each wide character down to a char, which is enough for the ASCII texts of
// the cases.
string wideOf(wchar_t* t) {
    string result = kNone;
    if (t != nullptr) result = string(t, t + wcslen(t));
    free(t);
    return result;
}

// The results that the five conversions must give for one and the same VARIANT.
struct ConversionCase {
    const char* name;
    Fill fill;
    int asInt;
    long long asInt64;
    unsigned long long asUint64;
    const char* asText;
    const char* asWide;
};

TEST(VariantConversions, EveryTagOfTheTable) {
    // The largest 64-bit value, which is -1 taken as unsigned; so kMinus1 - 4 is what -5 becomes.
    const unsigned long long kMinus1 = 18446744073709551615ull;
    // Text is read up to the first character that is no digit ("12abc" gives 12) and stops at the
    // limit of the target: 18446744073709551615 gives 2147483647 as int. A number too wide for int
    // keeps its low 32 bits instead, so 0x100000005 gives 5 and 2^32 gives 0. Null becomes five
    // blanks as text. VARIANT_TRUE is -1 as int but 0 in the 64-bit conversions, and a tag that a
    // conversion does not take gives 0 or a null pointer.
    const ConversionCase cases[] = {
        {"null", tag(VT_NULL, [](VARIANT*) {}), 0, 0, 0, "     ", "     "},
        {"i2", tag(VT_I2, [](VARIANT* v) { v->iVal = -5; }), -5, -5, kMinus1 - 4, "-5", kNone},
        {"i4", tag(VT_I4, [](VARIANT* v) { v->lVal = -1; }), -1, -1, kMinus1, "-1", kNone},
        {"text with digits", text(L"12abc"), 12, 12, 12, "12abc", "12abc"},
        {"text with a sign", text(L" -7"), -7, -7, kMinus1 - 6, " -7", " -7"},
        {"text without digits", text(L"abc"), 0, 0, 0, "abc", "abc"},
        {"uint64 text", text(L"18446744073709551615"), 2147483647, 9223372036854775807ll, kMinus1,
         "18446744073709551615", "18446744073709551615"},
        {"empty text", text(L""), 0, 0, 0, "", ""},
        {"bool true", tag(VT_BOOL, [](VARIANT* v) { v->boolVal = VARIANT_TRUE; }), -1, 0, 0, kNone, kNone},
        {"bool false", tag(VT_BOOL, [](VARIANT* v) { v->boolVal = VARIANT_FALSE; }), 0, 0, 0, kNone, kNone},
        {"i1", tag(VT_I1, [](VARIANT* v) { v->cVal = -3; }), -3, -3, kMinus1 - 2, "-3", kNone},
        {"ui1", tag(VT_UI1, [](VARIANT* v) { v->bVal = 200; }), 200, 200, 200, "200", kNone},
        {"ui2", tag(VT_UI2, [](VARIANT* v) { v->uiVal = 65535; }), 65535, 65535, 65535, "65535", kNone},
        {"ui4", tag(VT_UI4, [](VARIANT* v) { v->ulVal = 4294967295u; }), -1, 4294967295ll, 4294967295ull, "4294967295",
         kNone},
        {"i8", tag(VT_I8, [](VARIANT* v) { v->llVal = 0x100000005ll; }), 5, 0x100000005ll, 0x100000005ull, kNone,
         kNone},
        {"ui8 2^32", tag(VT_UI8, [](VARIANT* v) { v->ullVal = 4294967296ull; }), 0, 4294967296ll, 4294967296ull,
         "4294967296", kNone},
        {"int", tag(VT_INT, [](VARIANT* v) { v->intVal = -9; }), -9, -9, kMinus1 - 8, kNone, kNone},
        {"uint", tag(VT_UINT, [](VARIANT* v) { v->uintVal = 4000000000u; }), (int)4000000000u, 4000000000ll,
         4000000000ull, "4000000000", kNone},
        {"real", tag(VT_R8, [](VARIANT* v) { v->dblVal = 1.5; }), 0, 0, 0, kNone, kNone},
        {"real4", tag(VT_R4, [](VARIANT* v) { v->fltVal = 2.5f; }), 0, 0, 0, kNone, kNone},
        {"empty", tag(VT_EMPTY, [](VARIANT*) {}), 0, 0, 0, kNone, kNone},
        {"by reference", tag(VT_I4 | VT_BYREF, [](VARIANT* v) { v->plVal = &byReference; }), 0, 0, 0, kNone, kNone},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One VARIANT goes through all five conversions in turn, so none of them may change it.
        Value value(c.fill);
        EXPECT_EQ(convertVariantToInt(&value.v, "A"), c.asInt);
        EXPECT_EQ(convertVariantToInt64(&value.v, "A"), c.asInt64);
        EXPECT_EQ(convertVariantToUint64(&value.v, "A"), c.asUint64);
        EXPECT_EQ(textOf(convertVariantToString(&value.v, "A")), c.asText);
        EXPECT_EQ(wideOf(convertVariantToUnicodeString(&value.v, "A")), c.asWide);
    }
}

TEST(VariantConversions, AnUnsupportedTagIsNamedWithItsAttribute) {
    TraceCapture trace("ERROR");
    Value array(tag(VT_I4 | VT_BYREF, [](VARIANT* v) { v->plVal = &byReference; }));
    EXPECT_EQ(convertVariantToInt(&array.v, "Handles"), 0);
    Value real(tag(VT_R8, [](VARIANT* v) { v->dblVal = 1.5; }));
    EXPECT_EQ(convertVariantToString(&real.v, "Load"), nullptr);
    string log = trace.text();
    // The tag is printed as four hex digits: VT_BYREF (4000) with VT_I4 (3) gives 4003, and VT_R8
    // gives 0005.
    EXPECT_NE(log.find("Unsupported VARIANT type for attribute Handles: 4003"), string::npos) << log;
    EXPECT_NE(log.find("Unsupported VARIANT type for attribute Load: 0005"), string::npos) << log;
}

// The column's type and the property's CIM type together decide the kind of value made; shown is
// that value as text.
struct RuleCase {
    const char* name;
    RAW_METRIC_TYPE column;
    CIMTYPE cimType;
    Fill fill;
    int kind;
    const char* shown;
};

TEST(VariantConversions, TheColumnsValueByItsGroupAndTheCimType) {
    // The CIM type settles the sign: -1 in a VT_I4 becomes 4294967295 for CIM_UINT32 but stays -1
    // for CIM_SINT32. The column settles the width: a plain number column holds a sint32 or a
    // boolean as int, a rate or delta column as int64. Hence VARIANT_TRUE shows as -1 in the one
    // and 0 in the other, following the int and int64 conversions. In a text column a boolean,
    // which has no text conversion, ends up as empty text.
    const RuleCase cases[] = {
        {"text as UTF-8", STRING_DATA, CIM_STRING, text(L"h\u00e9llo"), ResultMetric::KIND_UTF8, "h\xc3\xa9llo"},
        {"null text as UTF-8", VALUE_CHANGED, CIM_STRING, tag(VT_NULL, [](VARIANT*) {}), ResultMetric::KIND_UTF8,
         "     "},
        {"uint32 in a text column", STRING_DATA, CIM_UINT32, tag(VT_I4, [](VARIANT* v) { v->lVal = -1; }),
         ResultMetric::KIND_STRING, "4294967295"},
        {"sint32 in a text column", PREVIOUS_STRING_DATA, CIM_SINT32, tag(VT_I4, [](VARIANT* v) { v->lVal = -1; }),
         ResultMetric::KIND_STRING, "-1"},
        {"bool in a text column", STRING_DATA, CIM_BOOLEAN, tag(VT_BOOL, [](VARIANT* v) { v->boolVal = VARIANT_TRUE; }),
         ResultMetric::KIND_STRING, ""},
        {"uint32 as VT_I4", NUMERIC_DATA, CIM_UINT32, tag(VT_I4, [](VARIANT* v) { v->lVal = -1; }),
         ResultMetric::KIND_UINT64, "4294967295"},
        {"uint32 as VT_UI4", PREVIOUS_NUMERIC_DATA, CIM_UINT32, tag(VT_UI4, [](VARIANT* v) { v->ulVal = 4294967295u; }),
         ResultMetric::KIND_UINT64, "4294967295"},
        {"uint64 text", NUMERIC_DATA, CIM_UINT64, text(L"18446744073709551615"), ResultMetric::KIND_UINT64,
         "18446744073709551615"},
        {"sint64 text", NUMERIC_DATA, CIM_SINT64, text(L"-5"), ResultMetric::KIND_INT64, "-5"},
        {"bool", NUMERIC_DATA, CIM_BOOLEAN, tag(VT_BOOL, [](VARIANT* v) { v->boolVal = VARIANT_TRUE; }),
         ResultMetric::KIND_INT, "-1"},
        {"null number", NUMERIC_DATA, CIM_SINT32, tag(VT_NULL, [](VARIANT*) {}), ResultMetric::KIND_INT, "0"},
        {"real", NUMERIC_DATA, CIM_REAL64, tag(VT_R8, [](VARIANT* v) { v->dblVal = 2.0; }), ResultMetric::KIND_INT,
         "0"},
        {"sint32 in a rate", RATE_DATA, CIM_SINT32, tag(VT_I4, [](VARIANT* v) { v->lVal = -1; }),
         ResultMetric::KIND_INT64, "-1"},
        {"uint32 in a delta", DELTA_DATA, CIM_UINT32, tag(VT_I4, [](VARIANT* v) { v->lVal = -2; }),
         ResultMetric::KIND_UINT64, "4294967294"},
        {"bool in a delta", PERCENT_DELTA_DATA, CIM_BOOLEAN,
         tag(VT_BOOL, [](VARIANT* v) { v->boolVal = VARIANT_TRUE; }), ResultMetric::KIND_INT64, "0"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Metric column;
        column.setVWRKName("Column");
        column.setMetricName("Property");
        column.setRawMetricType(c.column);
        Value value(c.fill);
        // The result belongs to the caller, so the unique_ptr deletes it after each case.
        std::unique_ptr<ResultMetric> made(makeWmiResultMetric(&column, &value.v, c.cimType, "Column"));
        EXPECT_EQ(made->getValueKind(), c.kind);
        EXPECT_EQ(valueText(made.get()), c.shown);
    }
}

// The year is counted from 1900 in three digits: 2009 gives 109 and 1999 gives 099. Month to
// second are taken over, and the milliseconds are 000 even for .123456. The offset -060 does not
// shift the time. A text that is too short gives an empty result.
TEST(VariantConversions, WmiDateAndTimeBecomeTheFrameworksTimeText) {
    const struct {
        const wchar_t* wmi;
        const char* framework;
    } cases[] = {
        {L"20090625155855.000000+000", "1090625155855000"},
        {L"19991231235959.123456-060", "0991231235959000"},
        {L"2009062515585", ""},
        {L"", ""},
    };
    for (const auto& c : cases) {
        Value value(text(c.wmi));
        EXPECT_EQ(textOf(wmiDateTimeToTimestamp(&value.v, "When")), c.framework);
    }
}

}  // namespace
