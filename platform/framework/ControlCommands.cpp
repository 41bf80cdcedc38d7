// The commands of the control channel: each runs against the registered
// tables and answers with lines ending in one "END OK ..." or
// "END ERROR <message>" line.
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "process/ShellText.h"
#include "platform/framework/RequestRows.h"
#include "platform/framework/SpareMemory.h"
#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"

namespace {

const long kMaxEventsWaitMs = 60000;
const long kEventsWaitSliceMs = 100;  // how soon a waiting EVENTS notices its client gone
const long kDefaultActionWaitSeconds = 120;
const long kActionWaitSliceMs = 200;  // how soon a waiting ACTION notices a shutdown
// At a shutdown a running action is ended by the agent; its answer is
// awaited this long (the server waits longer for the sessions to end).
const long kShutdownActionGraceMs = 4000;
// Open event subscriptions: per connection and for the whole agent.
const size_t kMaxSessionSubscriptions = 64;
const size_t kMaxSubscriptions = 1024;
// Undelivered rows a subscription keeps when UMX_PURE_EVENT_CACHE_SIZE is unset.
const long kDefaultEventRows = 100;

typedef std::vector<std::string> Words;

// ---------------------------------------------------------------- output

// Appends text with control characters shown as \xHH, so that no value can
// break a reply line or forge an END line.
void appendPrintable(std::string* out, const std::string& text) {
    ShellText::appendPrintable(out, text.data(), text.size());
}

// One reply line of tab-separated fields, each shown printable.
void addLine(std::string* reply, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) reply->push_back('\t');
        appendPrintable(reply, fields[i]);
    }
    reply->push_back('\n');
}

void addText(std::string* reply, const std::string& text) { addLine(reply, std::vector<std::string>{text}); }

bool replyError(std::string* reply, const std::string& message) {
    std::string line = "END ERROR ";
    appendPrintable(&line, message);
    reply->append(line).push_back('\n');
    return false;
}

bool replyOk(std::string* reply, const std::string& summary = "") {
    reply->append(summary.empty() ? "END OK\n" : "END OK " + summary + "\n");
    return false;
}

std::string columnName(const ColumnInfo& info) { return std::string(info.name, strnlen(info.name, sizeof info.name)); }

bool isText(const ColumnInfo& info) { return info.type == YMF_TYPE_TEXT || info.type == YMF_TYPE_TEXT2; }

// A reply this large goes to the client before the next row is added, so a
// large sample is never held as text all at once.
const size_t kReplyChunk = 64 * 1024;

// Prints rows as reply lines: a tab between columns, texts without their
// trailing blanks and with control characters shown as \xHH (so that no
// value can break a line or forge an END line), integers in decimal, nothing
// for a column that does not fit the row. How each column prints is worked
// out once; a row is written into a buffer of the largest line it can make
// and appended to the reply in one piece.
class RowPrinter {
public:
    explicit RowPrinter(const std::vector<ColumnInfo>& columns) {
        for (const ColumnInfo& info : columns) {
            Column c;
            bool fits = info.offset >= 0 && info.length > 0;
            c.offset = fits ? (size_t)info.offset : 0;
            c.end = fits ? c.offset + (size_t)info.length : SIZE_MAX;
            c.width = isText(info) ? 0 : (info.type == YMF_TYPE_INT16 ? 2 : info.length);
            if (c.width == 0) {
                c.kind = Column::kText;
                line_ += fits ? (size_t)info.length * 4 : 0;  // every byte may become \xHH
            } else {
                c.kind =
                    c.width == 1 || c.width == 2 || c.width == 4 || c.width == 8 ? Column::kInteger : Column::kNone;
                line_ += 20;  // the longest 64-bit integer
            }
            plan_.push_back(c);
        }
        line_ += plan_.size() + 1;  // the tabs and the newline
        buffer_.reset(new char[line_]);
    }

    void append(std::string* reply, const char* row, size_t rowSize) const {
        char* out = buffer_.get();
        for (size_t i = 0; i < plan_.size(); i++) {
            const Column& c = plan_[i];
            if (i > 0) *out++ = '\t';
            if (c.end > rowSize) continue;
            const char* data = row + c.offset;
            if (c.kind == Column::kText) {
                out = printText(out, data, ymf::TrimmedLength(data, c.end - c.offset), c.end - c.offset);
            } else if (c.kind == Column::kInteger) {
                out = std::to_chars(out, out + 20, ymf::ReadInteger(data, c.width)).ptr;
            }
        }
        *out++ = '\n';
        reply->append(buffer_.get(), (size_t)(out - buffer_.get()));
    }

private:
    struct Column {
        enum Kind { kNone, kText, kInteger } kind;
        size_t offset;
        size_t end;  // SIZE_MAX: the column fits no row
        int width;   // bytes of an integer
    };

    static bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

    // Whether the first length bytes hold no control character; room bytes
    // (at least length) may be read. Sixteen bytes at a time with SSE2 (a
    // control is at most 0x1f, or 0x7f), else eight: a byte below 0x20 or
    // equal to 0x7f borrows into its own top bit.
    static bool plain(const unsigned char* bytes, size_t length, size_t room) {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
        auto controls = [&](const unsigned char* at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, low), v), _mm_cmpeq_epi8(v, del)));
        };
        for (; i + 16 <= length; i += 16)
            if (controls(bytes + i) != 0) return false;
        if (i == length) return true;
        if (length >= 16) return controls(bytes + length - 16) == 0;  // the last sixteen, again in part
        if (room >= 16) return (controls(bytes) & ((1u << length) - 1)) == 0;
#else
        (void)room;
        const uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
        for (; i + 8 <= length; i += 8) {
            uint64_t word, del;
            memcpy(&word, bytes + i, sizeof word);
            del = word ^ (ones * 0x7f);
            if ((((word - ones * 0x20) & ~word) | ((del - ones) & ~del)) & tops) return false;
        }
#endif
        for (; i < length; i++)
            if (control(bytes[i])) return false;
        return true;
    }

    // Copies the text whole when it holds no control character (the usual
    // case), else byte by byte with escapes. room as for plain.
    static char* printText(char* out, const char* text, size_t length, size_t room) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
        if (plain(bytes, length, room)) {
            memcpy(out, text, length);
            return out + length;
        }
        static const char kHex[] = "0123456789ABCDEF";
        for (size_t i = 0; i < length; i++) {
            unsigned char c = bytes[i];
            if (!control(c)) {
                *out++ = (char)c;
                continue;
            }
            *out++ = '\\';
            *out++ = 'x';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 15];
        }
        return out;
    }

    std::vector<Column> plan_;
    size_t line_ = 0;  // bytes of the longest line
    std::unique_ptr<char[]> buffer_;
};

// The line of one row. With a session, the text is sent in chunks as it
// grows.
void appendRow(ymf::Session* session, std::string* reply, const RowPrinter& printer, const char* row, size_t rowSize) {
    printer.append(reply, row, rowSize);
    if (session != nullptr && reply->size() >= kReplyChunk) ymf::SendReply(session, reply);
}

// What a sample used beyond the memory kept for the next (SpareMemory) goes
// back to the system once no sample has run for this long: samples that come
// back to back reuse it instead of each faulting it in again, and an agent
// between polls holds only what it keeps.
const std::chrono::milliseconds kQuietBeforeTrim(250);

// Samples under way and the end of the last one, for the trim after a
// sample whose memory passed the bound. Never destroyed: its thread may
// outlive static objects.
struct HeapTrim {
    std::mutex mutex;
    std::condition_variable wake;
    int running = 0;
    bool due = false;
    bool started = false;
    std::chrono::steady_clock::time_point lastEnd;

    static HeapTrim& get() {
        static HeapTrim* trim = new HeapTrim;
        return *trim;
    }

    // Waits for a trim to be due, then for the quiet after the samples, and trims.
    void run() {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            wake.wait(hold, [this] { return due; });
            while (running > 0 || std::chrono::steady_clock::now() - lastEnd < kQuietBeforeTrim) {
                if (running > 0) {
                    wake.wait(hold);
                } else {
                    wake.wait_until(hold, lastEnd + kQuietBeforeTrim);
                }
            }
            due = false;
            hold.unlock();
#ifdef __GLIBC__
            malloc_trim(0);
#endif
            hold.lock();
        }
    }
};

// Counts a sample as running while it lives.
class SampleUnderWay {
public:
    SampleUnderWay() {
        HeapTrim& trim = HeapTrim::get();
        std::lock_guard<std::mutex> hold(trim.mutex);
        trim.running++;
    }
    ~SampleUnderWay() {
        HeapTrim& trim = HeapTrim::get();
        std::lock_guard<std::mutex> hold(trim.mutex);
        trim.running--;
        trim.lastEnd = std::chrono::steady_clock::now();
        if (trim.running == 0) trim.wake.notify_all();
    }
};

// Sends a reply of much room now and keeps its room for the next sample;
// has the heap trimmed once samples pause when memory went back past the
// bound of what is kept.
void giveBackReply(ymf::Session* session, std::string* reply) {
    if (session != nullptr && reply->capacity() >= SpareMemory::kSmallest) {
        ymf::SendReply(session, reply);
        SpareMemory::give(SpareMemory::kReply, reply);
    }
    if (!SpareMemory::passedBound()) return;
#ifdef __GLIBC__
    HeapTrim& trim = HeapTrim::get();
    std::lock_guard<std::mutex> hold(trim.mutex);
    trim.due = true;
    if (!trim.started) {
        try {
            std::thread([&trim] { trim.run(); }).detach();
            trim.started = true;
        } catch (const std::system_error&) {
            trim.due = false;  // no thread: the heap stays as it is, as before
        }
    }
    trim.wake.notify_all();
#endif
}

void appendHeader(std::string* reply, const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> names;
    for (const ColumnInfo& c : columns) names.push_back(columnName(c));
    addLine(reply, names);
}

// The header line of the column names, then a line per row.
void appendRows(ymf::Session* session, std::string* reply, const std::vector<ColumnInfo>& columns,
                const std::vector<std::string>& rows) {
    appendHeader(reply, columns);
    RowPrinter printer(columns);
    for (const std::string& row : rows) appendRow(session, reply, printer, row.data(), row.size());
}

// ---------------------------------------------------------------- requests

bool parseLong(const std::string& text, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || isspace((unsigned char)text[0])) return false;
    *value = v;
    return true;
}

bool readColumns(qwegn* request, std::vector<ColumnInfo>* columns, std::string* error) {
    unsigned long count = request->NumColumns();
    for (unsigned long c = 0; c < count; c++) {
        ColumnInfo info;
        memset(&info, 0, sizeof info);
        unsigned long rc = request->GetColumnInfo(&info, (int)c);
        if (rc != 0) {
            *error = "column " + std::to_string(c) + " has no information (" + std::to_string(rc) + ")";
            return false;
        }
        info.name[sizeof info.name - 1] = '\0';
        columns->push_back(info);
    }
    return true;
}

void initDetail(RequestDetail* detail, TableManager* manager, int kind) {
    memset(detail, 0, sizeof *detail);
    snprintf(detail->application, sizeof detail->application, "%s", manager->ApplName());
    snprintf(detail->table, sizeof detail->table, "%s", manager->TableName());
    detail->sampleType = kind;
}

// Columns of a table, read from a demand request made and deleted for it.
bool tableColumns(TableManager* manager, std::vector<ColumnInfo>* columns, std::string* error) {
    RequestDetail detail;
    initDetail(&detail, manager, IntfSampleType_demand);
    ContextInfo context = {0};
    qwegn* probe = manager->CreateQwegn(&detail, &context);
    if (probe == nullptr) {
        *error = std::string("table ") + manager->ApplName() + " " + manager->TableName() + " made no request";
        return false;
    }
    bool ok = readColumns(probe, columns, error);
    delete probe;
    return ok;
}

TableManager* findTable(const Words& words, std::string* error) {
    if (words.size() < 3) {
        *error = words[0] + " needs <application> <table>";
        return nullptr;
    }
    TableManager* manager = RemoteManager::GetManager()->FindTableManager(words[1].c_str(), words[2].c_str());
    if (manager == nullptr) *error = "unknown table " + words[1] + " " + words[2];
    return manager;
}

bool parseOper(const std::string& name, _IntfOper* oper) {
    static const struct {
        const char* name;
        _IntfOper oper;
    } opers[] = {{"EQ", IntfOper_EQ}, {"NE", IntfOper_NE}, {"GE", IntfOper_GE},
                 {"LE", IntfOper_LE}, {"LT", IntfOper_LT}, {"GT", IntfOper_GT}};
    for (const auto& entry : opers) {
        if (strcasecmp(name.c_str(), entry.name) == 0) {
            *oper = entry.oper;
            return true;
        }
    }
    return false;
}

// Fills one filter element from "<column>,<op>,<value>".
bool parseFilter(const std::string& text, const std::vector<ColumnInfo>& columns, FilterElement* element,
                 std::string* error) {
    size_t first = text.find(',');
    size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) {
        *error = "filter " + text + " is not <column>,<op>,<value>";
        return false;
    }
    std::string column = text.substr(0, first);
    std::string op = text.substr(first + 1, second - first - 1);
    std::string value = text.substr(second + 1);
    const ColumnInfo* info = nullptr;
    for (const ColumnInfo& c : columns) {
        if (columnName(c) == column) info = &c;
    }
    if (info == nullptr || column.size() >= sizeof element->columnName) {
        *error = "unknown column " + column;
        return false;
    }
    memset(element, 0, sizeof *element);
    if (!parseOper(op, &element->oper)) {
        *error = "unknown operator " + op + " (EQ NE GE LE LT GT)";
        return false;
    }
    element->code = 0;
    memcpy(element->columnName, column.c_str(), column.size() + 1);
    if (isText(*info)) {
        if (value.size() >= sizeof element->value) {
            *error = "filter value for " + column + " longer than " + std::to_string(sizeof element->value - 1) + " bytes";
            return false;
        }
        element->dataType = YMF_DATA_TEXT;
        element->valueLength = (int)value.size();
        memcpy(element->value, value.c_str(), value.size() + 1);
    } else {
        long long number;
        if (!parseLong(value, &number)) {
            *error = "filter value for " + column + " is not a number: " + value;
            return false;
        }
        int64_t wide = number;
        element->dataType = YMF_DATA_INT32;
        element->valueLength = 4;
        memcpy(element->value, &wide, sizeof wide);
    }
    return true;
}

// Request detail from "<application> <table> [kind=...] [filter=...]...".
bool parseRequest(const Words& words, bool kindAllowed, int defaultKind, TableManager** manager,
                  RequestDetail* detail, std::string* error) {
    *manager = findTable(words, error);
    if (*manager == nullptr) return false;
    initDetail(detail, *manager, defaultKind);
    std::vector<ColumnInfo> columns;
    bool haveColumns = false;
    for (size_t i = 3; i < words.size(); i++) {
        const std::string& word = words[i];
        if (kindAllowed && strncasecmp(word.c_str(), "kind=", 5) == 0) {
            std::string kind = word.substr(5);
            if (strcasecmp(kind.c_str(), "demand") == 0) detail->sampleType = IntfSampleType_demand;
            else if (strcasecmp(kind.c_str(), "situation") == 0) detail->sampleType = IntfSampleType_situation;
            else if (strcasecmp(kind.c_str(), "interval") == 0) detail->sampleType = IntfSampleType_interval;
            else {
                *error = "unknown kind " + kind + " (demand, situation, interval)";
                return false;
            }
        } else if (strncasecmp(word.c_str(), "filter=", 7) == 0) {
            if (detail->filterCount >= (int)(sizeof detail->filters / sizeof detail->filters[0])) {
                *error = "more than " + std::to_string(sizeof detail->filters / sizeof detail->filters[0]) + " filters";
                return false;
            }
            if (!haveColumns && !tableColumns(*manager, &columns, error)) return false;
            haveColumns = true;
            if (!parseFilter(word.substr(7), columns, &detail->filters[detail->filterCount], error)) return false;
            detail->filterCount++;
        } else {
            *error = "unknown argument " + word;
            return false;
        }
    }
    if (detail->sampleType == IntfSampleType_situation) snprintf(detail->situationName, sizeof detail->situationName, "ymfctl");
    return true;
}

// ---------------------------------------------------------------- event subscriptions

// An OPENed event request. The framework owns the request; it is deleted
// when the last user (CLOSE, a waiting EVENTS, the end of its session) lets
// go of it.
struct Subscription {
    qwegn* request = nullptr;
    TableManager* manager = nullptr;
    const ymf::Session* owner = nullptr;  // the session that opened it
    std::vector<ColumnInfo> columns;
    bool orphaned = false;  // its manager is gone: the request is left alone

    ~Subscription() {
        if (!orphaned) delete request;
    }
};

std::mutex subscriptionsMutex;
std::map<long, std::shared_ptr<Subscription>>& subscriptions() {
    static auto* open = new std::map<long, std::shared_ptr<Subscription>>;  // outlives static managers
    return *open;
}

// The subscription id of owner (null when there is none); with take, it
// also leaves the table.
std::shared_ptr<Subscription> findSubscription(long id, const ymf::Session* owner, bool take) {
    std::lock_guard<std::mutex> hold(subscriptionsMutex);
    auto found = subscriptions().find(id);
    if (found == subscriptions().end() || found->second->owner != owner) return nullptr;
    std::shared_ptr<Subscription> sub = found->second;
    if (take) subscriptions().erase(found);
    return sub;
}

// Rows a subscription keeps for its reader: the agent's event cache size.
size_t eventRowLimit() {
    long long rows;
    if (!parseLong(UTL1_GetEnv("UMX_PURE_EVENT_CACHE_SIZE", ""), &rows)) rows = kDefaultEventRows;
    if (rows < 1) rows = 1;
    if (rows > (long long)RequestRows::kMaxDelivered) rows = RequestRows::kMaxDelivered;
    return (size_t)rows;
}

// Whether the client of session has closed its connection (a client that
// only ended its sending, as ymfctl does, still reads the reply).
bool sessionGone(const ymf::Session* session) {
    return session != nullptr && session->connection != nullptr && session->connection->PeerGone();
}

void markClosed(Subscription* sub) {
    RequestRows* rows = sub->request->Rows();
    std::lock_guard<std::mutex> hold(rows->mutex);
    rows->closed = true;
    rows->arrived.notify_all();
}

// Ends a subscription: no more events reach it, waiters wake up.
void closeSubscription(const std::shared_ptr<Subscription>& sub) {
    markClosed(sub.get());
    if (sub->orphaned) return;
    UTL1_GetLock(sub->manager->Lock());
    sub->manager->Requests()->Remove(sub->request);
    UTL1_ReleaseLock(sub->manager->Lock());
}

void forgetId(ymf::Session* session, long id) {
    std::vector<long>& ids = session->subscriptions;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

bool parseId(const Words& words, size_t maxWords, long* id, std::string* reply) {
    long long value;
    if (words.size() < 2 || words.size() > maxWords) {
        replyError(reply, words[0] + (maxWords == 2 ? " needs <id>" : " needs <id> [wait-ms]"));
        return false;
    }
    if (!parseLong(words[1], &value) || value <= 0) {
        replyError(reply, "bad id " + words[1]);
        return false;
    }
    *id = (long)value;
    return true;
}

// ---------------------------------------------------------------- take action

// The request a take-action command comes from.
class ActionRequest : public qwegn {
public:
    ActionRequest() : qwegn(nullptr, nullptr, nullptr) {}
    void TakeSample() override {}
    unsigned long NumColumns() override { return 0; }
    unsigned long GetColumnInfo(ColumnInfo*, int) override { return 1; }
};

struct AbandonedAction {
    QwegnAutomationCapsule* capsule;
    ActionRequest* request;
};
std::mutex abandonedMutex;
std::vector<AbandonedAction> abandoned;

long actionWaitMs() {
    long long seconds;
    if (!parseLong(UTL1_GetEnv("YMF_ACTION_WAIT", ""), &seconds) || seconds < 0) seconds = kDefaultActionWaitSeconds;
    if (seconds > 86400) seconds = 86400;
    return (long)seconds * 1000;
}

// ---------------------------------------------------------------- commands

bool commandStatus(const Words& words, std::string* reply) {
    if (words.size() != 1) return replyError(reply, "STATUS takes no arguments");
    std::vector<std::string> lines;
    ymf::StatusLines(&lines);
    for (const std::string& line : lines) addText(reply, line);
    return replyOk(reply);
}

bool commandTables(const Words& words, std::string* reply) {
    if (words.size() != 1) return replyError(reply, "TABLES takes no arguments");
    std::vector<TableManager*> tables = ymf::RegisteredTables();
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

bool commandSample(ymf::Session* session, const Words& words, std::string* reply) {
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
    // written as far as the client takes it without waiting: the table's
    // sample lock is held meanwhile, and a slow reader must not keep other
    // requests from the table.
    size_t count = 0;
    RowPrinter printer(columns);
    RequestRows* kept = request->Rows();
    size_t nextSend = kReplyChunk;
    size_t sentOfReply = 0;  // the start of the reply already sent
    {
        std::lock_guard<std::mutex> hold(kept->mutex);
        kept->sink = [&](const char* row, size_t size) {
            printer.append(reply, row, size);
            count++;
            if (reply->size() < nextSend) return;
            ymf::SendReadyPart(session, reply, &sentOfReply);
            nextSend = reply->size() + kReplyChunk;
        };
    }
    request->TakeSample();
    reply->erase(0, sentOfReply);
    std::vector<std::string> rows;
    RowBuffer pending;
    {
        // Rows that reached the request otherwise; the request dies below:
        // they move out rather than being copied.
        std::lock_guard<std::mutex> hold(kept->mutex);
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

bool commandOpen(ymf::Session* session, const Words& words, std::string* reply) {
    TableManager* manager;
    RequestDetail detail;
    std::string error;
    if (!parseRequest(words, false, IntfSampleType_event, &manager, &detail, &error)) return replyError(reply, error);
    // Requests that ended without a CLOSE (their table went away) no longer count.
    std::vector<long>& ids = session->subscriptions;
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [session](long id) { return findSubscription(id, session, false) == nullptr; }),
              ids.end());
    if (session->subscriptions.size() >= kMaxSessionSubscriptions)
        return replyError(reply, "this connection has " + std::to_string(kMaxSessionSubscriptions) +
                                     " open requests already; CLOSE one first");
    ContextInfo context = {0};
    auto sub = std::make_shared<Subscription>();
    sub->manager = manager;
    sub->owner = session;
    sub->request = manager->CreateQwegn(&detail, &context);
    if (sub->request == nullptr) return replyError(reply, "table " + words[1] + " " + words[2] + " made no request");
    if (!readColumns(sub->request, &sub->columns, &error)) return replyError(reply, error);
    {
        RequestRows* rows = sub->request->Rows();
        std::lock_guard<std::mutex> hold(rows->mutex);
        rows->maxDelivered = eventRowLimit();
    }
    long id = sub->request->Handle();
    {
        std::lock_guard<std::mutex> hold(subscriptionsMutex);
        if (subscriptions().size() >= kMaxSubscriptions) {
            // Dropped here: the request, never listed, goes with it.
            return replyError(reply, "the agent has " + std::to_string(kMaxSubscriptions) + " open requests already");
        }
        subscriptions()[id] = sub;
    }
    session->subscriptions.push_back(id);
    UTL1_GetLock(manager->Lock());
    manager->Requests()->Add(sub->request);
    UTL1_ReleaseLock(manager->Lock());
    addText(reply, "ID " + std::to_string(id));
    return replyOk(reply);
}

bool commandEvents(ymf::Session* session, const Words& words, std::string* reply) {
    long id;
    if (!parseId(words, 3, &id, reply)) return false;
    long long waitMs = 0;
    if (words.size() == 3 && (!parseLong(words[2], &waitMs) || waitMs < 0))
        return replyError(reply, "bad wait " + words[2] + " (milliseconds)");
    if (waitMs > kMaxEventsWaitMs) waitMs = kMaxEventsWaitMs;
    std::shared_ptr<Subscription> sub = findSubscription(id, session, false);
    if (sub == nullptr) return replyError(reply, "no open request " + words[1]);
    std::vector<std::string> rows;
    long dropped;
    {
        RequestRows* kept = sub->request->Rows();
        std::unique_lock<std::mutex> hold(kept->mutex);
        // In slices: a client that goes away while it waits frees its
        // session at once, and so does a shutdown.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        auto ready = [kept] { return !kept->delivered.empty() || kept->closed; };
        while (!ready() && std::chrono::steady_clock::now() < until) {
            auto slice =
                std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventsWaitSliceMs));
            if (kept->arrived.wait_until(hold, slice, ready)) break;
            if (sessionGone(session) || ymf::ShutdownRequested()) break;
        }
        rows.assign(kept->delivered.begin(), kept->delivered.end());
        kept->delivered.clear();
        dropped = kept->dropped;
        kept->dropped = 0;
    }
    appendRows(session, reply, sub->columns, rows);
    std::string summary = std::to_string(rows.size()) + " rows";
    if (dropped > 0) summary += ", " + std::to_string(dropped) + " dropped";
    return replyOk(reply, summary);
}

bool commandClose(ymf::Session* session, const Words& words, std::string* reply) {
    long id;
    if (!parseId(words, 2, &id, reply)) return false;
    std::shared_ptr<Subscription> sub = findSubscription(id, session, true);
    if (sub == nullptr) return replyError(reply, "no open request " + words[1]);
    forgetId(session, id);
    closeSubscription(sub);
    return replyOk(reply);
}

bool commandAction(const std::string& text, std::string* reply) {
    TLG1_ENTER("ymf::commandAction");
    if (text.empty()) return replyError(reply, "ACTION needs a command text");
    ymf::SweepAbandonedActions(false);
    bool anyRegistered;
    long (*callback)(QwegnAutomationCapsule*) = ymf::FindCommandCallback(text.c_str(), &anyRegistered);
    if (callback == nullptr)
        return replyError(reply, anyRegistered ? "no command callback for this command" : "no command callback registered");
    ActionRequest* request = new ActionRequest;
    QwegnAutomationCapsule* capsule = new QwegnAutomationCapsule(request, text.c_str());
    long rc = callback(capsule);
    TLG1_TRACE(TLG1_DETAIL, "command callback returned %ld", rc);
    long limitMs = actionWaitMs();
    auto start = std::chrono::steady_clock::now();
    bool finished = capsule->WaitFinished(0);
    // A shutdown ends the agent's running command: its answer still comes,
    // unless it takes longer than the grace.
    long shutdownAtMs = -1;
    while (!finished) {
        long spent = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (shutdownAtMs < 0 && ymf::ShutdownRequested()) shutdownAtMs = spent;
        long endMs = shutdownAtMs >= 0 ? std::min(limitMs, shutdownAtMs + kShutdownActionGraceMs) : limitMs;
        if (spent >= endMs) break;
        finished = capsule->WaitFinished(std::min(kActionWaitSliceMs, endMs - spent));
    }
    if (!finished) {
        // The agent may still finish it later: keep both alive until then.
        std::lock_guard<std::mutex> hold(abandonedMutex);
        abandoned.push_back({capsule, request});
        if (ymf::ShutdownRequested()) return replyError(reply, "framework shutting down before the action finished");
        return replyError(reply, "action did not finish within " + std::to_string(limitMs / 1000) + " seconds");
    }
    addText(reply, "RC " + std::to_string(capsule->Results()));
    addText(reply, std::string("MESSAGE ") + (capsule->Message() != nullptr ? capsule->Message() : ""));
    delete capsule;
    delete request;
    return replyOk(reply);
}

Words splitWords(const std::string& line) {
    Words words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

}  // namespace

bool ymf::RunCommand(Session* session, const std::string& line, std::string* reply) {
    TLG1_ENTER("ymf::RunCommand");
    if (line.find('\0') != std::string::npos) return replyError(reply, "command holds a NUL byte");
    Words words = splitWords(line);
    if (words.empty()) return replyError(reply, "empty command");
    std::string name = words[0];
    for (char& c : name) c = (char)toupper((unsigned char)c);
    words[0] = name;
    TLG1_TRACE(TLG1_DETAIL, "control command %s", name.c_str());
    if (name == "STATUS") return commandStatus(words, reply);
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

void ymf::EndSession(Session* session) {
    for (long id : session->subscriptions) {
        std::shared_ptr<Subscription> sub = findSubscription(id, session, true);
        if (sub != nullptr) closeSubscription(sub);
    }
    session->subscriptions.clear();
}

void ymf::ForgetManager(TableManager* manager) {
    std::vector<std::shared_ptr<Subscription>> gone;
    {
        std::lock_guard<std::mutex> hold(subscriptionsMutex);
        for (auto it = subscriptions().begin(); it != subscriptions().end();) {
            if (it->second->manager == manager) {
                it->second->orphaned = true;
                gone.push_back(it->second);
                it = subscriptions().erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& sub : gone) closeSubscription(sub);
}

void ymf::CloseAllSubscriptions() {
    std::map<long, std::shared_ptr<Subscription>> all;
    {
        std::lock_guard<std::mutex> hold(subscriptionsMutex);
        all.swap(subscriptions());
    }
    for (const auto& entry : all) closeSubscription(entry.second);
}

void ymf::SweepAbandonedActions(bool atExit) {
    TLG1_ENTER("ymf::SweepAbandonedActions");
    std::lock_guard<std::mutex> hold(abandonedMutex);
    for (size_t i = 0; i < abandoned.size();) {
        if (abandoned[i].capsule->WaitFinished(0)) {
            delete abandoned[i].capsule;
            delete abandoned[i].request;
            abandoned.erase(abandoned.begin() + (long)i);
        } else {
            i++;
        }
    }
    if (atExit && !abandoned.empty()) TLG1_ALWAYS("%zu take-action commands never finished", abandoned.size());
}
