// Utilities: environment-variable substitution for configuration values,
// script command lines, formula arguments and log-monitor settings, and the
// reading of count settings (bounds on rows and files), and numbers as
// decimal text where a row's every value is written.
#pragma once

class Utilities {
public:
    // Returns a new malloc'd text (the caller frees it) in which every
    // "${NAME}" is replaced by NAME's value from the base-services
    // environment, or by nothing when NAME is unset. Works line by line: a
    // "${" without a '}' later on its line stays as written, and when text
    // holds a '\n' every line of the result ends with one. text must not be
    // null (null gives an empty result).
    static char* substituteEnvVars(const char* text);

    // A count setting from the base-services environment, by the agent's
    // rule for numeric settings: unset, empty or not a number gives
    // defaultValue; a value below minimum gives minimum; one past the 32-bit
    // range gives its largest value. The value taken goes to the detail trace.
    static int readCountSetting(const char* name, int defaultValue, int minimum);

    // Writes value in decimal, as printf's "%lld" does, with a NUL after it
    // into out (kDecimalRoom bytes); returns its length.
    static const int kDecimalRoom = 21;
    static int writeDecimal(long long value, char* out);
};
