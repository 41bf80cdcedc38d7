// WinLogEntrySink: where a log's reader (WinLogQueryClass) puts the entries
// it finds; the Event_Log table (WinLogQueryList) implements it, so the
// reader needs nothing of the table.
#pragma once

class WinLogQueryInstance;

class WinLogEntrySink {
public:
    // Takes ownership; null is ignored.
    virtual void addWinLogResultInstance(WinLogQueryInstance* entry) = 0;

protected:
    ~WinLogEntrySink() = default;
};
