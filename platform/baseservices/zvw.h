// Base services and trace: the calls every program (but cmdexec) makes for
// trace output, environment, locks, once-control, time and sleeps.
//
// Trace configuration comes from ZVW_TLG1 ("ERROR (UNIT:Parser ALL) >/tmp/x.log")
// and ZVW_TLG1_LOG ("<path>-.log INVENTORY=... COUNT=.. LIMIT=.. MAXFILES=..").
// Unset, only error-class messages are written, to standard error.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "process/Mutex.h"

// ---------------------------------------------------------------- trace

// Class bits a traced function tests.
enum {
    TLG1_DETAIL1 = 0x01,
    TLG1_DETAIL2 = 0x02,
    TLG1_STATE = 0x04,
    TLG1_DETAIL = 0x10,
    TLG1_FLOW = 0x40,  // entry and exit events
    TLG1_ERROR = 0x80,
    TLG1_ALL = 0xFF,
};

// Kinds of TLG1_Event.
enum { TLG1_ENTRY = 0, TLG1_EXIT_VALUE = 1, TLG1_EXIT = 2 };

// One per traced function, static. The unit is the source file the block
// lives in; a setting may narrow classes to units whose name starts with a
// given text. `cache` holds the unit's generation (high half) and class bits
// (low half) as last synced.
struct TLG1_Block {
    const char* function;
    int line;
    const char* file;
    std::atomic<uint64_t> cache;
};

// Generation of the trace settings; a block whose cached generation differs
// asks TLG1_Sync again.
extern std::atomic<uint32_t> TLG1_generation;

// Returns the class bits for the block's unit and refreshes its cache.
int TLG1_Sync(TLG1_Block* block);

inline int TLG1_Bits(TLG1_Block* block) {
    uint64_t c = block->cache.load(std::memory_order_relaxed);
    if ((uint32_t)(c >> 32) == TLG1_generation.load(std::memory_order_relaxed)) return (int)(uint32_t)c;
    return TLG1_Sync(block);
}

// kind: TLG1_ENTRY, TLG1_EXIT_VALUE (with value), TLG1_EXIT.
void TLG1_Event(TLG1_Block* block, int line, int kind, long value = 0);
// The formats as our printf takes them: on Windows the C99 one the build
// selects (__USE_MINGW_ANSI_STDIO), not the system library's.
#ifdef __MINGW32__
#define TLG1_PRINTF_FORMAT gnu_printf
#else
#define TLG1_PRINTF_FORMAT printf
#endif
// One printf-style message; written whatever the class bits (callers test them).
void TLG1_Printf(TLG1_Block* block, int line, const char* format, ...)
    __attribute__((format(TLG1_PRINTF_FORMAT, 3, 4)));
// Hex and ASCII dump of length bytes under title.
void TLG1_Dump(TLG1_Block* block, int line, const void* data, int length, const char* title);

// Re-reads ZVW_TLG1 / ZVW_TLG1_LOG / ZVW_VARPREFIX (through UTL1_GetEnv) and
// reopens the trace file. Called once by UTL1_Main; tests call it after
// changing the variables.
void TLG1_Reconfigure();
// Flushes and closes the trace file (before _exit).
void TLG1_Flush();
// For a program whose trace file may be a running twin's (the same instance
// started twice): from TLG1_HoldFile (called before UTL1_Main) the trace
// file is neither opened, truncated nor rotated, and the lines meant for it
// wait in memory (the first 4 MB; the rest are counted). TLG1_WriteHeld then
// opens the file as the settings say and writes the held lines first;
// TLG1_DropHeld drops them and every later line of the file. Lines of a
// trace without a file go to standard error as ever.
void TLG1_HoldFile();
void TLG1_WriteHeld();
void TLG1_DropHeld();

// Emits the entry event on construction and the exit event on destruction
// when the flow class is on.
class TLG1_FlowGuard {
public:
    TLG1_FlowGuard(TLG1_Block* block, int bits, int line) : block_(block), on_((bits & TLG1_FLOW) != 0), line_(line) {
        if (on_) TLG1_Event(block_, line_, TLG1_ENTRY);
    }
    ~TLG1_FlowGuard() {
        if (on_) TLG1_Event(block_, line_, TLG1_EXIT);
    }
    TLG1_FlowGuard(const TLG1_FlowGuard&) = delete;
    TLG1_FlowGuard& operator=(const TLG1_FlowGuard&) = delete;

private:
    TLG1_Block* block_;
    bool on_;
    int line_;
};

// Declares the function's trace block and its class bits (tlg1Bits_).
#define TLG1_BLOCK(name)                                                   \
    static TLG1_Block tlg1Block_ = {name, __LINE__, __FILE__, {0}};      \
    const int tlg1Bits_ = TLG1_Bits(&tlg1Block_);                          \
    (void)tlg1Bits_

// TLG1_BLOCK plus the standard entry and exit events.
#define TLG1_ENTER(name) \
    TLG1_BLOCK(name);    \
    TLG1_FlowGuard tlg1Flow_(&tlg1Block_, tlg1Bits_, __LINE__)

// Message gated by class bits, or always written.
#define TLG1_TRACE(classes, ...)                                                    \
    do {                                                                           \
        if (tlg1Bits_ & (classes)) TLG1_Printf(&tlg1Block_, __LINE__, __VA_ARGS__); \
    } while (0)
#define TLG1_ALWAYS(...) TLG1_Printf(&tlg1Block_, __LINE__, __VA_ARGS__)

// Whether the count-th of a run of like messages that outside peers can
// cause is written: the first ten, then each time the count doubles (16, 32,
// 64...), so that a flood leaves a few lines that carry the running count.
bool TLG1_RepeatTraced(unsigned long count);

// ---------------------------------------------------------------- system services

// Start-up: reads the trace settings. The result is 0.
int UTL1_Main(int* argc, char** argv, const char* component);

// Value of an environment variable, or dflt when unset. The text stays valid
// for the life of the process, even after the variable changes.
const char* UTL1_GetEnv(const char* name, const char* dflt);
// Sets NAME=value for this process and for children started later; the text
// is copied. Returns 0, or -1 for a text without '='. (On Windows an empty
// value removes the variable: the C library there keeps no empty values.)
int UTL1_PutEnv(const char* assignment);
// Removes a variable (tests and clean-up).
void UTL1_UnsetEnv(const char* name);
// Runs fn(user) while holding the environment lock: for code that must read
// or copy the whole environment (building a child's environment).
void UTL1_WithEnvLocked(void (*fn)(void* user), void* user);

// A lock: a Mutex (process/Mutex.h), so clang's thread-safety analysis
// knows it and a MutexLock may hold it. It is ready once constructed, a
// global one before any static constructor runs; UTL1_InitializeLock and
// UTL1_DestroyLock are kept for the callers and do nothing.
struct CAPABILITY("mutex") UTL1_Lock : Mutex {};
void UTL1_InitializeLock(UTL1_Lock* lock);
void UTL1_DestroyLock(UTL1_Lock* lock);
void UTL1_GetLock(UTL1_Lock* lock) ACQUIRE(*lock);
void UTL1_ReleaseLock(UTL1_Lock* lock) RELEASE(*lock);

struct UTL1_Once {
    Mutex mutex;  // held while the routine runs
    std::atomic<int> done;
};
#define UTL1_ONCE_INIT {{}, {0}}
// Runs routine(argument) exactly once per once-control.
void UTL1_InitializeOnce(UTL1_Once* once, void (*routine)(void*), void* argument, const char* sourceFile, int line);

// Current time of day (CLOCK_REALTIME form, as pthread_cond_timedwait takes).
void UTL1_GetTime(struct timespec* now);
// Seconds of the same clock.
time_t UTL1_Time();
void UTL1_Sleep(int seconds);
void UTL1_MilliSleep(int milliseconds);

// Test seam: replaces the clock and the sleeps for the whole process; a null
// seam restores the real ones. Timed condition waits still use the real clock.
struct UTL1_TimeSeam {
    void (*now)(struct timespec* now);
    void (*sleepMs)(long milliseconds);
};
void UTL1_SetTimeSeam(const UTL1_TimeSeam* seam);

// Information items: 5 the user the process runs under, 25 the local host
// name. Writes a terminated text of at most size bytes; returns 0, or -1 for
// an unknown item.
enum { UTL1_INFO_USER = 5, UTL1_INFO_HOST = 25 };
int UTL1_Info(int item, char* buffer, int size);

void UTL1_ToLower(char* text, int length);
void UTL1_ToUpper(char* text, int length);
