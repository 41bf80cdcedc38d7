// XsgSettings: diskwatch's configuration, read once from the environment.
// The Siebel settings are traced (the password as hashes) and checked; the
// first failing check gives the error code the agent is sent instead of rows.
// The roots are copies of their own, trimmed of a trailing separator, whose
// slashes the controller converts in place. Numeric settings out of range
// fall back to their defaults. XSG_LOCAL_DEBUG switches local-debug mode.
//
// Tests: tests/diskwatch/DiskwatchProgramTest.cpp.
#pragma once

#include <stdint.h>

#include <string>

class XsgSettings {
public:
    // Accepted ranges of the numeric settings; others fall back to defaults.
    static const int kMaxSecondsPerMinute = 86400;
    static const int kMaxTermCount = 3600;

    XsgSettings() = default;
    ~XsgSettings();
    XsgSettings(const XsgSettings&) = delete;
    XsgSettings& operator=(const XsgSettings&) = delete;

    // Reads, traces and checks the settings: 0; 1 a configuration error
    // (errorCode); 2 out of memory.
    int read();

    // Null when unset; converted in place by the controller.
    char* installRoot() { return installRoot_; }
    char* gatewayNsRoot() { return gatewayNsRoot_; }
    const char* serverName() const { return serverName_; }
    const char* enterprise() const { return enterprise_; }
    // <enterprise>.<server>.log, once an install root is set.
    const std::string& serverLogFileName() const { return serverLogFileName_; }
    int errorCode() const { return errorCode_; }
    int pollIntervalSeconds() const { return pollIntervalSeconds_; }
    int averageTermCount() const { return averageTermCount_; }
    bool averageIsWeighted() const { return averageIsWeighted_; }
    // The length of a "minute" in seconds (tests shorten it).
    int secondsPerMinute() const { return secondsPerMinute_; }

private:
    // Reads the numeric settings, falling back to defaults out of range.
    void readNumericSettings();

    char* installRoot_ = nullptr;
    const char* serverName_ = nullptr;
    const char* enterprise_ = nullptr;
    const char* gateway_ = nullptr;
    char* gatewayNsRoot_ = nullptr;
    const char* version_ = nullptr;
    const char* pollMinutesText_ = nullptr;
    const char* averageTermCountText_ = nullptr;
    const char* averageIsWeightedText_ = nullptr;
    const char* localDebugText_ = nullptr;
    const char* secondsPerMinuteText_ = nullptr;
    int32_t pollIntervalSeconds_ = 60;
    bool averageIsWeighted_ = true;
    int32_t averageTermCount_ = 7;
    int32_t secondsPerMinute_ = 0;
    std::string serverLogFileName_;
    int32_t errorCode_ = 0;
};
