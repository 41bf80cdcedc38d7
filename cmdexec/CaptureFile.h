// The run's captured-output file: made on first use under a name unique to
// the run (OwnFile::createNew), so that overlapping actions never read or
// remove each other's output; kept open for the run, written from its start
// by each captured command and read back whole. Its path is tempfilepath
// (Output.h); the runtime's captureOutput, loadPipe and clean use it. A
// failure is handed back (Failure): the runtime ends the run with 12.
//
// Tests: tests/cmdexec/RuntimeTest.cpp, ObjectActionsTest.cpp (a full disk).
#pragma once

#include <stddef.h>

#include <functional>
#include <string>

namespace cmdexec {
namespace CaptureFile {

// Writes everything it is given to the file from its start; remembers the
// first failure and writes nothing after it.
class Writer {
public:
    // Empties the file behind fd.
    explicit Writer(int fd);
    void write(const char* data, size_t length);
    int error() const { return error_; }
    long long bytes() const { return bytes_; }

private:
    int fd_;
    int error_ = 0;
    long long bytes_ = 0;
};

// Why the file failed: a line for the log (empty for none) and the path the
// run's error names (msg::pipe_error).
struct Failure {
    std::string trace;
    std::string path;
};

// The base of the file's name ($WEXTEMPFILE); a suffix makes it unique.
void setBase(const std::string& base);
// Test seam (setCaptureFileOpener): the opener returns the descriptor that
// stands for the file; empty restores the real file.
void setOpener(std::function<int()> opener);
// Makes the file on first use (its path is then tempfilepath): false, with
// *failure, when it cannot be made.
bool ensure(Failure* failure);
// The file's descriptor, made on first use; -1 as ensure fails.
int descriptor(Failure* failure);
// After a captured command: false, with *failure, when a write failed; else
// the file is known to hold writer.bytes() bytes.
bool written(const Writer& writer, Failure* failure);
// The next command is run by a runner seam: its count is not known.
void forgetCount();
// Reads the whole file into text: false, with *failure, when a read fails
// or the length is other than the one written.
bool readBack(std::string& text, Failure* failure);
// Removes the file this run made and closes it (clean).
void close();
// Forgets the base and the opener seam as well.
void resetForTest();

}  // namespace CaptureFile
}  // namespace cmdexec
