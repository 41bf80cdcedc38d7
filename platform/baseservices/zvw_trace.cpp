// Trace output.
//
// Settings:
//   ZVW_TLG1      class words (ERROR FLOW DETAIL STATE ALL NONE, or a number
//                 such as 0x01), unit groups "(UNIT:name words...)" that add
//                 classes for source files whose name starts with name, and
//                 an optional ">file" at the end.
//   ZVW_TLG1_LOG  "<path>-.log INVENTORY=<path> COUNT=n LIMIT=mb PRESERVE=n
//                 MAXFILES=n": a rotating set of COUNT segment files of LIMIT
//                 megabytes each; "-." becomes "-01.", "-02." ... The first
//                 PRESERVE segments are never overwritten when the set wraps.
//   ZVW_VARPREFIX prefix of (systask) and (sysutcstart) in file names ("$").
// Unset, errors go to standard error.
//
// A program that may find its instance already running holds its lines in
// memory (TLG1_HoldFile) until it knows whether the trace file is its own:
// opening it would truncate the running one's trace and move its offset.
//
// Each function's block caches its unit's bits with the settings' generation,
// so a traced call costs one relaxed load until the settings change.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "process/OwnFile.h"
#include "process/ShellText.h"
#include "platform/baseservices/zvw.h"
#include "platform/baseservices/zvw_internal.h"

std::atomic<uint32_t> TLG1_generation{1};

namespace {

struct UnitRule {
    std::string prefix;  // lower case
    int bits;
};

struct TraceState {
    Mutex mutex;
    bool configured GUARDED_BY(mutex) = false;
    int globalBits GUARDED_BY(mutex) = TLG1_ERROR;
    std::vector<UnitRule> rules GUARDED_BY(mutex);

    FILE* out GUARDED_BY(mutex) = nullptr;  // null: standard error
    std::string segmentPattern GUARDED_BY(mutex);  // path with "%02d" for the segment number, or empty
    std::string inventory GUARDED_BY(mutex);
    int count GUARDED_BY(mutex) = 3;
    int64_t limitBytes GUARDED_BY(mutex) = 5 << 20;
    int preserve GUARDED_BY(mutex) = 1;
    int segment GUARDED_BY(mutex) = 1;
    int64_t written GUARDED_BY(mutex) = 0;
    // Files refused as a link or not a regular file (said once each).
    std::set<std::string> refused GUARDED_BY(mutex);

    // TLG1_HoldFile: the file is neither opened nor truncated; its lines wait
    // in heldLines (kHeldBytes at most, the rest counted) until
    // TLG1_WriteHeld, or go nowhere once TLG1_DropHeld has dropped them.
    bool held GUARDED_BY(mutex) = false;
    bool dropped GUARDED_BY(mutex) = false;
    const char* heldMode GUARDED_BY(mutex) = "w";  // how the file opens at TLG1_WriteHeld
    std::vector<std::string> heldLines GUARDED_BY(mutex);
    size_t heldBytes GUARDED_BY(mutex) = 0;
    unsigned long heldLost GUARDED_BY(mutex) = 0;
};

// The most a held trace keeps: a start-up's lines, even with every class on.
const size_t kHeldBytes = 4 << 20;

// The most of a file name a message shows.
const size_t kPathExcerpt = 512;

// Trace files may show host names and commands: not for every local user.
const int kTraceFileMode = 0640;

// Immortal, so that threads still tracing while the process exits are safe.
TraceState& state() {
    static TraceState* s = new TraceState;
    return *s;
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Class word to bits; -1 for a word that names no class.
int classBits(const std::string& word) {
    std::string w = lower(word);
    if (w == "error") return TLG1_ERROR;
    if (w == "flow") return TLG1_FLOW;
    if (w == "detail") return TLG1_DETAIL;
    if (w == "state") return TLG1_STATE;
    if (w == "all") return TLG1_ALL;
    if (w == "none") return 0;
    char* end = nullptr;
    long v = strtol(w.c_str(), &end, 0);
    if (!w.empty() && end != nullptr && *end == '\0' && v >= 0 && v <= 0xFF) return (int)v;
    return -1;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isspace((unsigned char)text[i])) i++;
        size_t b = i;
        while (i < text.size() && !isspace((unsigned char)text[i])) i++;
        if (i > b) out.push_back(text.substr(b, i - b));
    }
    return out;
}

void parseClasses(TraceState& s, const std::string& text) REQUIRES(s.mutex) {
    s.rules.clear();
    if (trim(text).empty()) {
        s.globalBits = TLG1_ERROR;
        return;
    }
    s.globalBits = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('(', i);
        std::string plain = text.substr(i, open == std::string::npos ? std::string::npos : open - i);
        for (const std::string& w : words(plain)) {
            int b = classBits(w);
            if (b == 0) s.globalBits = 0;
            else if (b > 0) s.globalBits |= b;
        }
        if (open == std::string::npos) break;
        size_t close = text.find(')', open);
        std::vector<std::string> group =
            words(text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
        if (!group.empty() && lower(group[0]).compare(0, 5, "unit:") == 0) {
            UnitRule rule{lower(group[0].substr(5)), 0};
            for (size_t k = 1; k < group.size(); k++) {
                int b = classBits(group[k]);
                if (b > 0) rule.bits |= b;
            }
            s.rules.push_back(rule);
        }
        if (close == std::string::npos) break;
        i = close + 1;
    }
}

// The value of KEY= in a log setting (keys are case-insensitive).
std::string settingValue(const std::vector<std::string>& ws, const char* key) {
    size_t n = strlen(key);
    for (const std::string& w : ws) {
        if (w.size() > n && w[n] == '=' && lower(w.substr(0, n)) == lower(key)) return w.substr(n + 1);
    }
    return "";
}

long settingNumber(const std::vector<std::string>& ws, const char* key, long dflt, long min) {
    std::string v = settingValue(ws, key);
    char* end = nullptr;
    long n = strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < min) return dflt;
    return n;
}

std::string unquote(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

std::string segmentPath(const TraceState& s, int segment) REQUIRES(s.mutex) {
    char number[16];
    snprintf(number, sizeof number, "%02d", segment);
    std::string path = s.segmentPattern;
    size_t at = path.find("%02d");
    if (at != std::string::npos) path.replace(at, 4, number);
    return path;
}

// Opens a trace or inventory file for writing ("w" or
// "a") through OwnFile: it must not leak into child programs, nor be reached
// through a link another user put in its place or on its way, nor be
// anything but a regular file (a FIFO whose reader never reads would hang
// every thread that traces); a file another user made first in a shared
// directory is replaced by one of the program's own. A file refused is said
// on standard error once, where the messages then go; whatever else fails is
// said there every time.
FILE* openPrivate(TraceState& s, const std::string& path, const char* mode) REQUIRES(s.mutex) {
    int flags = O_WRONLY | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    std::string reason;
    int fd = OwnFile::open(path, flags, kTraceFileMode, &reason);
    if (fd < 0) {
        int error = errno;
        std::string shown = ShellText::printable(path, kPathExcerpt);
        if (error != ELOOP && error != EPERM) {
            fprintf(stderr, "trace: cannot open %s: %s\n", shown.c_str(), strerror(error));
        } else if (s.refused.insert(path).second) {
            if (reason == "is a link")
                fprintf(stderr, "trace: %s is a link that another user owns, to a file not theirs: not written\n",
                        shown.c_str());
            else
                fprintf(stderr, "trace: %s %s: not written\n", shown.c_str(),
                        ShellText::printable(reason, kPathExcerpt).c_str());
        }
        return nullptr;
    }
    FILE* f = fdopen(fd, mode[0] == 'a' ? "ab" : "wb");  // bytes as written, on Windows too
    if (f == nullptr) close(fd);
    return f;
}

// Opens the current segment (or the single file) anew.
void openSegment(TraceState& s, const char* mode) REQUIRES(s.mutex) {
    if (s.out != nullptr) fclose(s.out);
    s.out = nullptr;
    s.written = 0;
    std::string path = segmentPath(s, s.segment);
    s.out = openPrivate(s, path, mode);
    if (s.out == nullptr) return;
    if (!s.inventory.empty()) {
        if (FILE* inv = openPrivate(s, s.inventory, "w")) {
            for (int k = 1; k <= s.count; k++) fprintf(inv, "%s\n", segmentPath(s, k).c_str());
            fclose(inv);
        }
    }
}

void openUnlessHeld(TraceState& s, const char* mode) REQUIRES(s.mutex) {
    if (s.held) s.heldMode = mode;
    else openSegment(s, mode);
}

void configureOutput(TraceState& s, const std::string& tlg1, const std::string& log, const std::string& prefix)
    REQUIRES(s.mutex) {
    if (s.out != nullptr) fclose(s.out);
    s.out = nullptr;
    s.segmentPattern.clear();
    s.inventory.clear();
    s.segment = 1;

    std::string logSetting = trim(log);
    if (!logSetting.empty()) {
        // The file name may be quoted and then hold blanks.
        std::string file;
        std::string rest;
        if (logSetting[0] == '"') {
            size_t q = logSetting.find('"', 1);
            file = logSetting.substr(1, q == std::string::npos ? std::string::npos : q - 1);
            rest = q == std::string::npos ? "" : logSetting.substr(q + 1);
        } else {
            size_t sp = logSetting.find_first_of(" \t");
            file = logSetting.substr(0, sp);
            rest = sp == std::string::npos ? "" : logSetting.substr(sp);
        }
        std::vector<std::string> ws = words(rest);
        file = zvw::expandFileName(file, prefix);
        size_t dash = file.rfind("-.");
        if (dash != std::string::npos) {
            std::string escaped;  // a literal '%' must survive the pattern
            for (char c : file.substr(0, dash + 1)) escaped += c == '%' ? std::string("%%") : std::string(1, c);
            file = escaped + "%02d" + file.substr(dash + 1);
            s.count = (int)settingNumber(ws, "COUNT", 3, 1);
            s.limitBytes = (int64_t)settingNumber(ws, "LIMIT", 5, 1) << 20;
            s.preserve = (int)settingNumber(ws, "PRESERVE", 1, 0);
        } else {
            s.count = 1;
            s.limitBytes = 0;
            s.preserve = 0;
        }
        s.segmentPattern = file;
        std::string inv = unquote(settingValue(ws, "INVENTORY"));
        if (!inv.empty()) s.inventory = zvw::expandFileName(inv, prefix);
        openUnlessHeld(s, "w");
        return;
    }
    size_t gt = tlg1.find('>');
    if (gt != std::string::npos) {
        std::string file = unquote(trim(tlg1.substr(gt + 1)));
        if (!file.empty()) {
            s.segmentPattern.clear();
            for (char c : zvw::expandFileName(file, prefix)) s.segmentPattern += c == '%' ? std::string("%%") : std::string(1, c);
            s.count = 1;
            s.limitBytes = 0;
            openUnlessHeld(s, "a");
        }
    }
}

// Moves to the next segment when the current is full.
void rotateIfFull(TraceState& s) REQUIRES(s.mutex) {
    if (s.limitBytes <= 0 || s.written < s.limitBytes || s.out == nullptr) return;
    int next = s.segment + 1;
    if (next > s.count) next = s.preserve < s.count ? s.preserve + 1 : s.count;
    s.segment = next;
    openSegment(s, "w");
}

// The values of password, community and authorization settings are masked,
// so a secret never reaches a trace file whatever the caller passed.
const ShellText::SecretMasker& settingMasker() {
    static const ShellText::SecretMasker masker(ShellText::SecretMasker::SettingValues);
    return masker;
}

// Writes one message with its header; caller passes the text without the
// trailing line end.
void writeLine(TLG1_Block* block, int line, const std::string& message) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);  // real time even under a test clock
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    char head[128];
    snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03ld [%ld] ", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec / 1000000, zvw::os::threadId());
    std::string text = message;
    settingMasker().maskInPlace(text);
    TraceState& s = state();
    MutexLock hold(&s.mutex);
    if (s.held && !s.segmentPattern.empty()) {
        if (s.dropped) return;
        std::string whole = std::string(head) + (block != nullptr ? block->function : "?") + ":" +
                            std::to_string(line) + " " + text + "\n";
        if (s.heldBytes + whole.size() > kHeldBytes) {
            s.heldLost++;
            return;
        }
        s.heldBytes += whole.size();
        s.heldLines.push_back(std::move(whole));
        return;
    }
    FILE* out = s.out != nullptr ? s.out : stderr;
    int n = fprintf(out, "%s%s:%d %s\n", head, block != nullptr ? block->function : "?", line, text.c_str());
    fflush(out);
    if (n > 0) s.written += n;
    rotateIfFull(s);
}

// Writes a held line as writeLine would have, rotating as it goes.
void writeHeldLine(TraceState& s, const std::string& line) REQUIRES(s.mutex) {
    FILE* out = s.out != nullptr ? s.out : stderr;
    s.written += (int64_t)fwrite(line.data(), 1, line.size(), out);
    rotateIfFull(s);
}

std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string unitOf(const char* file) {
    std::string unit = file != nullptr ? file : "";
    size_t slash = unit.find_last_of("/\\");
    if (slash != std::string::npos) unit.erase(0, slash + 1);
    size_t dot = unit.find('.');
    if (dot != std::string::npos) unit.erase(dot);
    return lower(unit);
}

void ensureConfigured() {
    bool configured;
    {
        TraceState& s = state();
        MutexLock hold(&s.mutex);
        configured = s.configured;
    }
    if (!configured) TLG1_Reconfigure();
}

}  // namespace

void TLG1_Reconfigure() {
    const char* tlg1 = UTL1_GetEnv("ZVW_TLG1", "");
    const char* log = UTL1_GetEnv("ZVW_TLG1_LOG", "");
    const char* prefix = UTL1_GetEnv("ZVW_VARPREFIX", "$");
    TraceState& s = state();
    {
        MutexLock hold(&s.mutex);
        std::string classes = tlg1;
        size_t gt = classes.find('>');
        parseClasses(s, gt == std::string::npos ? classes : classes.substr(0, gt));
        configureOutput(s, tlg1, log, *prefix != '\0' ? prefix : "$");
        s.configured = true;
    }
    TLG1_generation.fetch_add(1);
}

void TLG1_HoldFile() {
    TraceState& s = state();
    MutexLock hold(&s.mutex);
    s.held = true;
    s.dropped = false;
}

void TLG1_WriteHeld() {
    TraceState& s = state();
    MutexLock hold(&s.mutex);
    if (!s.held) return;
    s.held = false;
    std::vector<std::string> lines;
    lines.swap(s.heldLines);
    s.heldBytes = 0;
    if (s.dropped || s.segmentPattern.empty()) return;
    openSegment(s, s.heldMode);
    for (const std::string& line : lines) writeHeldLine(s, line);
    if (s.heldLost > 0) {
        writeHeldLine(s, std::to_string(s.heldLost) + " trace lines of the start-up were not kept (over " +
                             std::to_string(kHeldBytes >> 20) + " MB)\n");
        s.heldLost = 0;
    }
    if (s.out != nullptr) fflush(s.out);
}

void TLG1_DropHeld() {
    TraceState& s = state();
    MutexLock hold(&s.mutex);
    if (!s.held) return;
    s.dropped = true;
    std::vector<std::string>().swap(s.heldLines);
    s.heldBytes = 0;
    s.heldLost = 0;
}

void TLG1_Flush() {
    TraceState& s = state();
    MutexLock hold(&s.mutex);
    fflush(s.out != nullptr ? s.out : stderr);
}

int TLG1_Sync(TLG1_Block* block) {
    ensureConfigured();
    uint32_t generation = TLG1_generation.load();
    int bits;
    {
        TraceState& s = state();
        MutexLock hold(&s.mutex);
        bits = s.globalBits;
        if (!s.rules.empty()) {
            std::string unit = unitOf(block->file);
            for (const UnitRule& r : s.rules) {
                if (unit.compare(0, r.prefix.size(), r.prefix) == 0) bits |= r.bits;
            }
        }
    }
    block->cache.store(((uint64_t)generation << 32) | (uint32_t)bits, std::memory_order_relaxed);
    return bits;
}

void TLG1_Event(TLG1_Block* block, int line, int kind, long value) {
    char text[64];
    if (kind == TLG1_ENTRY) snprintf(text, sizeof text, "Entry");
    else if (kind == TLG1_EXIT_VALUE) snprintf(text, sizeof text, "Exit: 0x%lX", value);
    else snprintf(text, sizeof text, "Exit");
    writeLine(block, line, text);
}

bool TLG1_RepeatTraced(unsigned long count) { return count != 0 && (count <= 10 || (count & (count - 1)) == 0); }

void TLG1_Printf(TLG1_Block* block, int line, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if ((size_t)n < sizeof small) {
        writeLine(block, line, chomp(small));
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(args, format);
    vsnprintf(&big[0], big.size(), format, args);
    va_end(args);
    big.resize((size_t)n);
    writeLine(block, line, chomp(big));
}

void TLG1_Dump(TLG1_Block* block, int line, const void* data, int length, const char* title) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string out = title != nullptr ? title : "";
    char piece[8];
    for (int at = 0; bytes != nullptr && at < length; at += 16) {
        char offset[16];
        snprintf(offset, sizeof offset, "\n%08X  ", at);
        out += offset;
        std::string ascii;
        for (int k = 0; k < 16; k++) {
            if (at + k < length) {
                snprintf(piece, sizeof piece, "%02X ", bytes[at + k]);
                out += piece;
                ascii += isprint(bytes[at + k]) ? (char)bytes[at + k] : '.';
            } else {
                out += "   ";
            }
        }
        out += ' ';
        out += ascii;
    }
    writeLine(block, line, out);
}

namespace zvw {

namespace {
std::string& programText() {
    static std::string* p = new std::string;
    return *p;
}
long& startSeconds() {
    static long t = (long)time(nullptr);
    return t;
}
}  // namespace

void setProgram(const char* argv0) {
    programText() = os::programName(argv0 != nullptr ? argv0 : "");
    startSeconds() = (long)time(nullptr);
}

const std::string& programName() {
    std::string& p = programText();
    if (p.empty()) {
        p = os::executableName();
        if (p.empty()) p = "program";
    }
    return p;
}

long startTime() { return startSeconds(); }

std::string expandFileName(const std::string& name, const std::string& prefix) {
    std::string out = name;
    char start[32];
    snprintf(start, sizeof start, "%08lX", (unsigned long)startTime());
    const std::pair<std::string, std::string> vars[] = {{prefix + "(systask)", programName()},
                                                        {prefix + "(sysutcstart)", start}};
    for (const auto& v : vars) {
        for (size_t at = out.find(v.first); at != std::string::npos; at = out.find(v.first, at + v.second.size()))
            out.replace(at, v.first.size(), v.second);
    }
    // |NAME| stands for an environment variable; unknown names stay.
    size_t at = 0;
    while ((at = out.find('|', at)) != std::string::npos) {
        size_t end = out.find('|', at + 1);
        if (end == std::string::npos) break;
        const char* value = UTL1_GetEnv(out.substr(at + 1, end - at - 1).c_str(), nullptr);
        if (value != nullptr) {
            out.replace(at, end - at + 1, value);
            at += strlen(value);
        } else {
            at = end + 1;
        }
    }
    return out;
}

}  // namespace zvw
