#include "cmdexec/CaptureFile.h"

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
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
int fd = -1;
// Bytes the last captured run left in the file; -1 when a runner seam ran it.
long long capturedBytes = -1;
std::function<int()> customOpener;

[[noreturn]] void pipeError() { fatal(RC_PIPE_ERROR, format(msg::pipe_error, {tempfilepath})); }

}  // namespace

Writer::Writer(int fd) : fd_(fd) {
    if (lseek(fd_, 0, SEEK_SET) != 0 || ftruncate(fd_, 0) != 0) error_ = errno;
}

void Writer::write(const char* data, size_t length) {
    while (error_ == 0 && length > 0) {
        ssize_t n = ::write(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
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

const std::string& ensure() {
    if (fd >= 0) return tempfilepath;
    std::string path = base + ".XXXXXX";
    int opened = customOpener ? customOpener() : OwnFile::createNew(base + ".", 0600, &path);
    if (opened < 0) fatal(RC_PIPE_ERROR, format(msg::pipe_error, {path}));
    fd = opened;
    tempfilepath = path;
    created = !customOpener;
    return tempfilepath;
}

int descriptor() {
    ensure();
    return fd;
}

void written(const Writer& writer) {
    if (writer.error() != 0) {
        dprintf("The output of the command cannot be written to %s: %s", {tempfilepath, strerror(writer.error())});
        pipeError();
    }
    capturedBytes = writer.bytes();
}

void forgetCount() { capturedBytes = -1; }

void readBack(std::string& text) {
    text.clear();
    int from = descriptor();
    char chunk[4096];
    long long at = 0;
    for (;;) {
        long n = readAt(from, chunk, sizeof chunk, at);
        if (n < 0) {
            dprintf("The captured output cannot be read back from %s: %s", {tempfilepath, strerror(errno)});
            pipeError();
        }
        if (n == 0) break;
        text.append(chunk, (size_t)n);
        at += n;
    }
    if (capturedBytes >= 0 && (long long)text.size() != capturedBytes) {
        dprintf("The captured output in %s has %d of its %d bytes", {tempfilepath, (int)text.size(),
                                                                     (int)capturedBytes});
        pipeError();
    }
}

void close() {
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
