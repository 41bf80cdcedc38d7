/*
 * Writes the start-up log through one FILE shared by the whole process. open() sets it, and
 * piece() does the actual writing and flushing for stamped() and continuation(); until open()
 * succeeds they drop their text, so callers need no check of their own.
 */
#include "windows/StartupLog.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <time.h>

#include "process/OwnFile.h"

namespace StartupLog {

namespace {

FILE* outLog = nullptr;

// Matches the 24 characters of the stamp and the blank after it.
const char kIndent[] = "                         ";  // 25 blanks

}  // namespace

bool open(const std::string& name) {
    // Text mode, as "w+" gives.
    int fd = OwnFile::open(name, O_RDWR | O_CREAT | O_TRUNC, 0640);
    if (fd < 0) return false;
    _setmode(fd, _O_TEXT);
    FILE* out = _fdopen(fd, "w+");
    // No stream took over the descriptor, so it is closed here.
    if (out == nullptr) {
        _close(fd);
        return false;
    }
    outLog = out;
    return true;
}

bool isOpen() { return outLog != nullptr; }

void piece(const char* text) {
    if (outLog == nullptr) return;
    fputs(text, outLog);
    fflush(outLog);
}

void stamped(const char* format, ...) {
    static const char days[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm local;
    // Stays empty when localtime_r fails; the line then starts with the blank.
    char stamp[32] = "";
    // asctime's form, made here: asctime itself shares one buffer among threads.
    if (localtime_r(&now, &local) != nullptr)
        snprintf(stamp, sizeof stamp, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[local.tm_wday % 7],
                 months[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                 1900 + local.tm_year);
    // Text beyond 4095 bytes is cut off, a closing newline with it.
    char message[4096];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    piece(stamp);
    piece(" ");
    piece(message);
}

void continuation(const std::string& text) {
    piece(kIndent);
    piece(text.c_str());
}

std::string processText() {
    char text[128];
    DWORD process = GetCurrentProcessId();
    DWORD thread = GetCurrentThreadId();
    // The 0 after 0x is literal text: process 4660 gives 4660 (0x01234).
    snprintf(text, sizeof text, "ProcessID: %lu (0x0%lx) ThreadID: %lu (0x0%lx)\n", (unsigned long)process,
             (unsigned long)process, (unsigned long)thread, (unsigned long)thread);
    return text;
}

}  // namespace StartupLog
