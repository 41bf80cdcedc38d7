// XsgConst: the collector's one process-wide switch (local debug) and the
// number texts, rounding and path helpers every diskwatch class uses.
//
// Every number of the collector is a 32-bit signed integer (megabytes,
// percentages or hours); kUndefined stands for a value with no finite result
// (a percentage of a zero base, the hours until full while nothing grows, a
// change the history is too short to give).
#pragma once

#include <stdint.h>

class XsgConst {
public:
    // The mode of a measurement.
    enum monitorMode {
        onDemand = 0,    // for a data request: sets the current values
        onInterval = 1,  // from the interval thread: shifts the history
    };

    // The kind of a watched object, sent as the last value of each Files row.
    enum fileType {
        installRoot = 1,
        serverLog = 2,  // the log directory and the main log file in it
        logArchive = 3,
        dockingSubdir = 4,
        txnprocSubdir = 5,
        nameServerLog = 6,
    };

    static const int32_t kUndefined = 2147483647;
    // The path separator of the platform: '/', on Windows '\\' (defined
    // with the measurements, XsgMeasure.cpp and win/XsgMeasure.cpp).
    static const char kSeparator;

    // The one instance (made on first use); holds the local-debug flag.
    static XsgConst& GetInstance();
    // True: the collector runs without an agent (registers nothing, makes its
    // own requests, sends nothing).
    bool GetLocalDebug() const { return localDebug_; }
    void SetLocalDebug(bool on) { localDebug_ = on; }

    // Decimal texts into buffer (at least 12 bytes), which is returned. Values
    // outside 32 bits are clamped first. xsg_itoa/xsg_ltoa write -2147483648 as
    // -2147483647; xsg_utoa/xsg_ultoa write it as 0.
    static char* xsg_itoa(char* buffer, int value);
    static char* xsg_ltoa(char* buffer, long value);
    static char* xsg_utoa(char* buffer, int value);
    static char* xsg_ultoa(char* buffer, long value);

    // numerator / denominator as a whole percentage, rounded half away from
    // zero on the permille; kUndefined for a zero denominator.
    static int xsg_roundToNearestPercent(long numerator, long denominator);

    // In place: with '/' every backslash becomes '/'; with any other slash
    // every '/' becomes that character. Returns text.
    static char* convertSlashes(char* text, int slash);
    // In place: every separator of the other platform's kind becomes
    // kSeparator (on UNIX every backslash a '/'). Returns text.
    static char* convertSlashes(char* text);
    // Removes one final '/' or backslash in place; null gives null.
    static void* eliminateTrailingSlash(char* text);
    // Appends kSeparator in place unless text ends with a slash (the caller
    // leaves room for it); null gives null.
    static void* appendTrailingSlash(char* text);
    // Not null and not empty.
    static bool isDefined(const char* text);
    // Kilobytes as whole megabytes, rounded up.
    static long ceiling(long kilobytes);

    // value limited to the 32-bit range (NaN gives 0), then truncated.
    static int32_t clampToInt32(double value);
    static int32_t clampToInt32(long long value);
    static int32_t clampToInt32(long value) { return clampToInt32((long long)value); }

private:
    XsgConst() = default;
    XsgConst(const XsgConst&) = delete;
    XsgConst& operator=(const XsgConst&) = delete;

    bool localDebug_ = false;
};
