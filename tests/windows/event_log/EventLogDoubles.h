// Doubles of the event log and of the registry with its message files, for
// the event-log tests on both platforms (wine keeps no event-log records).
//
// FakeEventLog holds numbered records per log and answers reads the way the
// platform does: whole records from a number on, error 87 for a number it
// does not hold, 122 with the size needed when the first record does not
// fit. Its logs can be cleared (numbers start again at 1) and wrapped (the
// oldest records dropped).
#pragma once

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "windows/event_log/EventLogPlatform.h"
#include "windows/event_log/EventRecord.h"

struct FakeEvent {
    uint32_t id = 1000;
    uint16_t type = 4;
    WideText source = u"App";
    std::vector<WideText> strings;
    uint16_t category = 0;
    uint32_t time = 1700000000;
    WideText computer = u"HOST";
    size_t padding = 0;  // bytes of data after the strings: an oversized record
};

class FakeEventLog : public EventLogAccess {
public:
    struct Log {
        uint32_t oldest = 1;  // number of the first record held
        std::vector<std::vector<uint8_t>> records;
        bool opens = true;
    };
    std::map<WideText, Log> logs;
    int reads = 0;

    // Appends records to a log (made when missing) and returns the last number.
    uint32_t write(const WideText& log, const FakeEvent& event, int times = 1) {
        Log& l = logs[log];
        for (int i = 0; i < times; i++) {
            EventRecordHeader h = {};
            h.RecordNumber = l.oldest + (uint32_t)l.records.size();
            h.TimeGenerated = h.TimeWritten = event.time;
            h.EventID = event.id;
            h.EventType = event.type;
            h.EventCategory = event.category;
            std::vector<uint8_t> bytes = layOutEventRecord(h, event.source, event.computer, event.strings);
            if (event.padding > 0) {
                uint32_t length;
                memcpy(&length, bytes.data(), 4);
                bytes.insert(bytes.end() - 4, event.padding, 0);
                length += (uint32_t)event.padding;
                memcpy(bytes.data(), &length, 4);
                memcpy(bytes.data() + bytes.size() - 4, &length, 4);
            }
            l.records.push_back(bytes);
        }
        return l.oldest + (uint32_t)l.records.size() - 1;
    }
    // Empties the log; numbering starts again at 1.
    void clear(const WideText& log) {
        logs[log].records.clear();
        logs[log].oldest = 1;
    }
    // Drops the oldest records, as a full log overwrites them.
    void wrap(const WideText& log, size_t dropped) {
        Log& l = logs[log];
        l.records.erase(l.records.begin(), l.records.begin() + (long)dropped);
        l.oldest += (uint32_t)dropped;
    }
    void setOldest(const WideText& log, uint32_t oldest) { logs[log].oldest = oldest; }

    Handle open(const WideText& log) override {
        auto it = logs.find(log);
        return it != logs.end() && it->second.opens ? &it->second : nullptr;
    }
    bool oldest(Handle log, uint32_t& number) override {
        Log* l = static_cast<Log*>(log);
        number = l->records.empty() ? 0 : l->oldest;
        return true;
    }
    bool count(Handle log, uint32_t& records) override {
        records = (uint32_t) static_cast<Log*>(log)->records.size();
        return true;
    }
    uint32_t read(Handle log, uint32_t number, uint8_t* buffer, uint32_t size, uint32_t& bytesRead,
                  uint32_t& needed) override {
        reads++;
        Log* l = static_cast<Log*>(log);
        if (number < l->oldest || number - l->oldest >= l->records.size()) return EVENT_LOG_READ_PAST_END;
        bytesRead = 0;
        for (size_t i = number - l->oldest; i < l->records.size(); i++) {
            const std::vector<uint8_t>& r = l->records[i];
            if (bytesRead + r.size() > size) {
                if (bytesRead == 0) {
                    needed = (uint32_t)r.size();
                    return EVENT_LOG_BUFFER_TOO_SMALL;
                }
                break;
            }
            memcpy(buffer + bytesRead, r.data(), r.size());
            bytesRead += (uint32_t)r.size();
        }
        return 0;
    }
    void close(Handle) override {}
};

// The registry as paths below HKEY_LOCAL_MACHINE with their text values, and
// message files as numbered texts.
class FakeMessageFiles : public EventMessageFiles {
public:
    std::map<WideText, std::map<WideText, WideText>> keys;
    std::map<WideText, std::map<uint32_t, WideText>> files;
    WideText computer = u"HOST";
    std::vector<WideText> loads;  // every file asked for, in order
    int loaded = 0;               // files loaded and not yet unloaded

    static WideText logKey(const WideText& log) { return u"System\\CurrentControlSet\\Services\\EventLog\\" + log; }
    void setValue(const WideText& log, const WideText& source, const WideText& name, const WideText& value) {
        keys[logKey(log)];
        keys[source.empty() ? logKey(log) : logKey(log) + u"\\" + source][name] = value;
    }

    bool keyExists(const WideText& path) override { return keys.count(path) != 0; }
    bool readValue(const WideText& path, const WideText& name, WideText& value) override {
        auto key = keys.find(path);
        if (key == keys.end()) return false;
        auto v = key->second.find(name);
        if (v == key->second.end()) return false;
        value = v->second;
        return true;
    }
    Module load(const WideText& file) override {
        loads.push_back(file);
        auto it = files.find(file);
        if (it == files.end()) return nullptr;
        loaded++;
        return &it->second;
    }
    void unload(Module) override { loaded--; }
    bool message(Module module, uint32_t id, WideText& text) override {
        auto* messages = static_cast<std::map<uint32_t, WideText>*>(module);
        auto it = messages->find(id);
        if (it == messages->end()) return false;
        text = it->second;
        return true;
    }
    WideText computerName() override { return computer; }
};

// Sets the doubles as the process's bodies for the life of the object.
class ScopedEventLogDoubles {
public:
    ScopedEventLogDoubles(EventLogAccess* log, EventMessageFiles* files) {
        setEventLogAccess(log);
        setEventMessageFiles(files);
    }
    ~ScopedEventLogDoubles() {
        setEventLogAccess(nullptr);
        setEventMessageFiles(nullptr);
    }
    ScopedEventLogDoubles(const ScopedEventLogDoubles&) = delete;
    ScopedEventLogDoubles& operator=(const ScopedEventLogDoubles&) = delete;
};
