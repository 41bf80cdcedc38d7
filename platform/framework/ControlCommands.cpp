// The commands of the control channel: each runs against the registered
// tables and answers with lines ending in one "END OK ..." or
// "END ERROR <message>" line. Here the dispatch, the commands that describe
// the agent and SAMPLE with the memory of its long replies; the event
// requests are in ControlSubscriptions.cpp, ACTION in ControlActions.cpp,
// the words in ControlParser.cpp, the reply lines in ControlReply.cpp.
#include "platform/framework/ControlCommands.h"

#include <ctype.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/framework/ControlActions.h"
#include "platform/framework/ControlParser.h"
#include "platform/framework/ControlReply.h"
#include "platform/framework/ControlSubscriptions.h"
#include "platform/framework/RemoteManager.h"
#include "platform/framework/ReplyChunks.h"
#include "platform/framework/RequestRows.h"
#include "platform/framework/RowFields.h"
#include "platform/framework/RowPrinter.h"
#include "platform/framework/SpareMemory.h"
#include "platform/framework/ymf.h"
#include "process/Mutex.h"

namespace ymf {

namespace {

// What a sample used beyond the memory kept for the next (SpareMemory) goes
// back to the system once no sample has run for this long: samples that come
// back to back reuse it instead of each faulting it in again, and an agent
// between polls holds only what it keeps. A large hostile answer (one huge
// value, an endless walk) leaves its memory to this trim too, whatever the
// bound of what is kept.
const std::chrono::milliseconds kQuietBeforeTrim(250);

// Samples under way and the end of the last one, for the trim after the
// samples. Never destroyed: its thread may outlive static objects.
struct HeapTrim {
    Mutex mutex;
    CondVar wake{&mutex};
    int running GUARDED_BY(mutex) = 0;
    bool due GUARDED_BY(mutex) = false;
    bool force GUARDED_BY(mutex) = false;  // kept memory went back past the bound
    bool started GUARDED_BY(mutex) = false;
    bool waitingForSamples GUARDED_BY(mutex) = false;  // the thread waits for running to reach 0
    std::chrono::steady_clock::time_point lastEnd GUARDED_BY(mutex);

    static HeapTrim& get() {
        static HeapTrim* trim = new HeapTrim;
        return *trim;
    }

    // Waits for a trim to be due, then for the quiet after the samples;
    // releases what is held past its use and trims. Sample ends wake it only
    // where it waits for them (idle, or for the running samples to end);
    // while it waits for the quiet, a later end only moves lastEnd, seen when
    // its wait runs out.
    void run() {
        for (;;) {
            bool all;
            {
                MutexLock hold(&mutex);
                all = waitForQuiet();
            }
            // What is held past its use goes first, to the memory kept for
            // the next sample or, past the bound, to the trim.
            long secondsLeft = 1;
            const bool held = SpareMemory::releaseHeld(&secondsLeft);
            if (SpareMemory::passedBound()) all = true;
            SpareMemory::trimHeap(all);
            MutexLock hold(&mutex);
            // Memory still held within its use (a result set within its
            // cache time) is looked at again when the first of it may be
            // past its use, or at the next sample's end.
            if (held && !due) {
                const struct timespec until = wake.deadlineIn(secondsLeft * 1000L);
                while (!due && wake.waitUntil(&mutex, until)) {
                }
                due = true;
            }
        }
    }

    // Waits for a trim to be due and for the quiet after the samples, then
    // takes it: whether all of the heap is to be trimmed.
    bool waitForQuiet() REQUIRES(mutex) {
        while (!due) wake.wait(&mutex);
        for (;;) {
            if (running > 0) {
                waitingForSamples = true;
                while (running != 0) wake.wait(&mutex);
                waitingForSamples = false;
                continue;
            }
            std::chrono::steady_clock::duration quiet = lastEnd + kQuietBeforeTrim - std::chrono::steady_clock::now();
            if (quiet <= std::chrono::steady_clock::duration::zero()) break;
            wake.waitFor(&mutex, (long)std::chrono::ceil<std::chrono::milliseconds>(quiet).count());
        }
        bool all = force;
        due = false;
        force = false;
        return all;
    }

    // A sample ended (the caller holds the mutex): the heap is trimmed once
    // samples pause, when there is anything to give back then. Tells
    // whether the thread waits for this end.
    bool sampleEnded() REQUIRES(mutex) {
        if (SpareMemory::passedBound()) force = true;
        if (!SpareMemory::heapTrims()) return false;
        bool wasDue = due;
        due = true;
        if (!started) {
            try {
                std::thread([this] { run(); }).detach();
                started = true;
            } catch (const std::system_error&) {
                due = false;  // no thread: the heap stays as it is
            }
            return false;
        }
        return !wasDue || (waitingForSamples && running == 0);
    }
};

// Counts a sample as running while it lives.
class SampleUnderWay {
public:
    SampleUnderWay() {
        HeapTrim& trim = HeapTrim::get();
        MutexLock hold(&trim.mutex);
        trim.running++;
    }
    // Every sample, the failed ones too: a hostile answer that parsed
    // badly has left its memory as well.
    ~SampleUnderWay() {
        HeapTrim& trim = HeapTrim::get();
        MutexLock hold(&trim.mutex);
        trim.running--;
        trim.lastEnd = std::chrono::steady_clock::now();
        if (trim.sampleEnded()) trim.wake.signalAll(&trim.mutex);
    }
};

// Sends a reply of much room now and keeps its room for the next sample.
void giveBackReply(Session* session, std::string* reply) {
    if (session != nullptr && reply->capacity() >= SpareMemory::kSmallest) {
        SendReply(session, reply);
        SpareMemory::give(SpareMemory::kReply, reply);
    }
}

bool commandStatus(Session* session, const Words& words, std::string* reply) {
    if (words.size() != 1) return replyError(reply, "STATUS takes no arguments");
    std::vector<std::string> lines;
    if (session != nullptr && session->status != nullptr) session->status(&lines);
    for (const std::string& line : lines) addText(reply, line);
    return replyOk(reply);
}

bool commandTables(const Words& words, std::string* reply) {
    if (words.size() != 1) return replyError(reply, "TABLES takes no arguments");
    std::vector<TableManager*> tables = RegisteredTables();
    for (TableManager* table : tables) addLine(reply, {table->ApplName(), table->TableName()});
    return replyOk(reply, std::to_string(tables.size()) + " tables");
}

bool commandColumns(const Words& words, std::string* reply) {
    if (words.size() > 3) return replyError(reply, "COLUMNS takes <application> <table>");
    std::string error;
    TableManager* manager = findTable(words, &error);
    std::vector<ColumnInfo> columns;
    if (manager == nullptr || !tableColumns(manager, &columns, &error)) return replyError(reply, error);
    for (const ColumnInfo& c : columns) {
        addLine(reply, {columnName(c), std::to_string(c.type), std::to_string(c.offset), std::to_string(c.length)});
    }
    return replyOk(reply, std::to_string(columns.size()) + " columns");
}

bool commandSample(Session* session, const Words& words, std::string* reply) {
    TableManager* manager;
    RequestDetail detail;
    std::string error;
    if (!parseRequest(words, true, IntfSampleType_demand, &manager, &detail, &error)) return replyError(reply, error);
    SampleUnderWay underWay;
    // The room of an earlier long reply, so that this one is not faulted in again.
    if (session != nullptr && reply->empty()) SpareMemory::take(SpareMemory::kReply, reply, 0);
    ContextInfo context = {0};
    qwegn* request = manager->CreateQwegn(&detail, &context);
    if (request == nullptr) return replyError(reply, "table " + words[1] + " " + words[2] + " made no request");
    std::vector<ColumnInfo> columns;
    if (!readColumns(request, &columns, &error)) {
        delete request;
        return replyError(reply, error);
    }
    appendHeader(reply, columns);
    // Each row is printed into the reply as the sample lays it out, so the
    // sample's rows are never held as rows, and the reply goes out as it is
    // written as far as the client takes it, waiting for it only briefly
    // (ReplyChunks): the table's sample lock is held meanwhile, and a slow
    // reader must not keep other requests from the table.
    size_t count = 0;
    RowPrinter printer(columns);
    RequestRows* kept = request->Rows();
    // Without a connection (a test's session) the reply keeps every row.
    std::unique_ptr<ReplyChunks> chunks;
    if (session != nullptr && session->connection != nullptr)
        chunks.reset(new ReplyChunks(session, reply, printer.longestLine()));
    {
        MutexLock hold(&kept->mutex);
        kept->sink = [&](const char* row, size_t size) {
            printer.append(chunks != nullptr ? chunks->forRow() : reply, row, size);
            count++;
        };
    }
    request->TakeSample();
    if (chunks != nullptr) {
        chunks->sendAll();
        chunks.reset();
    }
    std::vector<std::string> rows;
    RowBuffer pending;
    {
        // Rows that reached the request otherwise; the request dies below:
        // they move out rather than being copied.
        MutexLock hold(&kept->mutex);
        kept->sink = nullptr;
        rows.assign(std::make_move_iterator(kept->delivered.begin()), std::make_move_iterator(kept->delivered.end()));
        kept->delivered.clear();
        pending.swap(kept->pending);
    }
    delete request;
    for (const std::string& row : rows) appendRow(session, reply, printer, row.data(), row.size());
    for (size_t i = 0; i < pending.count(); i++) appendRow(session, reply, printer, pending.row(i), pending.rowSize());
    bool ended = replyOk(reply, std::to_string(count + rows.size() + pending.count()) + " rows");
    giveBackReply(session, reply);
    return ended;
}

}  // namespace

bool RunCommand(Session* session, const std::string& line, std::string* reply) {
    TLG1_ENTER("ymf::RunCommand");
    if (line.find('\0') != std::string::npos) return replyError(reply, "command holds a NUL byte");
    Words words = splitWords(line);
    if (words.empty()) return replyError(reply, "empty command");
    std::string name = words[0];
    for (char& c : name) c = (char)toupper((unsigned char)c);
    words[0] = name;
    TLG1_TRACE(TLG1_DETAIL, "control command %s", name.c_str());
    if (name == "STATUS") return commandStatus(session, words, reply);
    if (name == "TABLES") return commandTables(words, reply);
    if (name == "COLUMNS") return commandColumns(words, reply);
    if (name == "SAMPLE") return commandSample(session, words, reply);
    if (name == "OPEN") return commandOpen(session, words, reply);
    if (name == "EVENTS") return commandEvents(session, words, reply);
    if (name == "CLOSE") return commandClose(session, words, reply);
    if (name == "ACTION") {
        size_t at = line.find_first_not_of(" \t");
        at = line.find_first_of(" \t", at);
        at = at == std::string::npos ? line.size() : line.find_first_not_of(" \t", at);
        std::string text = at == std::string::npos ? "" : line.substr(at);
        return commandAction(text, reply);
    }
    if (name == "SHUTDOWN") {
        if (words.size() != 1) return replyError(reply, "SHUTDOWN takes no arguments");
        replyOk(reply);
        return true;
    }
    std::string message = "unknown command ";
    return replyError(reply, message + words[0] + " (STATUS TABLES COLUMNS SAMPLE OPEN EVENTS CLOSE ACTION SHUTDOWN)");
}

}  // namespace ymf
