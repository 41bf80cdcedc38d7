/*
 * Manages the single file that holds a captured command's output, from creation to removal. ensure
 * makes it on first need and records it in fd and tempfilepath; a Writer then empties and fills
 * it, written notes the byte count, and readBack compares that count with what it reads. setBase
 * has to come before the first ensure, and close returns the shared state to "no file", so a later
 * ensure makes a new one.
 */
#include "cmdexec/CaptureFile.h"

#include "cmdexec/Output.h"
#include "cmdexec/SystemCalls.h"
#include "process/OwnFile.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace cmdexec {
namespace CaptureFile {

namespace {

std::string base;
bool created = false;  // by this run (not by a test's opener): removed by close
// Negative means there is no open file; ensure tests just this.
int fd = -1;
// Bytes the last captured run left in the file; -1 when a runner seam ran it.
long long capturedBytes = -1;
std::function<int()> customOpener;

// Returns false so that a caller can report and leave in one statement.
bool fail(Failure* failure, const std::string& trace) {
    failure->trace = trace;
    failure->path = tempfilepath;
    return false;
}

}  // namespace

Writer::Writer(int fd) : fd_(fd) {
    // Both calls are needed: truncating does not move the file offset, and writing on from an old
    // offset would leave a gap of zero bytes at the start.
    if (lseek(fd_, 0, SEEK_SET) != 0 || ftruncate(fd_, 0) != 0) error_ = errno;
}

void Writer::write(const char* data, size_t length) {
    while (error_ == 0 && length > 0) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; without an error of its own the loop would
            // never end.
            error_ = n < 0 ? errno : EIO;
            break;
        }
        data += n;
        length -= (size_t)n;
        bytes_ += n;
    }
}

void setBase(const std::string& value) { base = value; }

void setOpener(std::function<int()> opener) { customOpener = std::move(opener); }

bool ensure(Failure* failure) {
    if (fd >= 0) return true;
    std::string path = base + ".XXXXXX";
    int opened = customOpener ? customOpener() : OwnFile::createNew(base + ".", 0600, &path);
    if (opened < 0) {
        // An empty trace means no log line; only the path is reported.
        failure->trace.clear();
        failure->path = path;
        return false;
    }
    fd = opened;
    tempfilepath = path;
    created = !customOpener;
    return true;
}

int descriptor(Failure* failure) { return ensure(failure) ? fd : -1; }

bool written(const Writer& writer, Failure* failure) {
    if (writer.error() != 0)
        return fail(failure, format("The output of the command cannot be written to %s: %s",
                                    {tempfilepath, strerror(writer.error())}));
    capturedBytes = writer.bytes();
    return true;
}

void forgetCount() { capturedBytes = -1; }

bool readBack(std::string& text, Failure* failure) {
    text.clear();
    int from = descriptor(failure);
    if (from < 0) return false;
    char chunk[4096];
    long long at = 0;
    for (;;) {
        // The offset is passed along, so the position the Writer left behind does not matter.
        long n = readAt(from, chunk, sizeof chunk, at);
        if (n < 0)
            return fail(failure, format("The captured output cannot be read back from %s: %s",
                                        {tempfilepath, strerror(errno)}));
        if (n == 0) break;
        text.append(chunk, (size_t)n);
        at += n;
    }
    // If 5000 bytes were written and 4096 come back, this fails. A count of -1 skips the
    // comparison.
    if (capturedBytes >= 0 && (long long)text.size() != capturedBytes)
        return fail(failure, format("The captured output in %s has %d of its %d bytes",
                                    {tempfilepath, (int)text.size(), (int)capturedBytes}));
    return true;
}

void close() {
    // The path is needed here, so it is cleared last. A file from a test's opener is not removed.
    if (created && !tempfilepath.empty()) unlink(tempfilepath.c_str());
    if (fd >= 0) ::close(fd);
    fd = -1;
    capturedBytes = -1;
    created = false;
    tempfilepath.clear();
}

void resetForTest() {
    close();
    base.clear();
    customOpener = nullptr;
}

}  // namespace CaptureFile
}  // namespace cmdexec
