// A FIFO whose reader never reads, its buffer already full: a program that
// opens it and writes blocks at its first byte, as it would once a reader
// that never reads had let 64 KiB in. POSIX only.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class FullFifo {
public:
    explicit FullFifo(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int writer = reader_ >= 0 ? open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (writer < 0) return;
        // Whole pages first, then single bytes into what is left.
        char block[4096] = {0};
        while (write(writer, block, sizeof block) > 0) {
        }
        while (write(writer, block, 1) > 0) {
        }
        full_ = errno == EAGAIN;
        close(writer);
    }
    ~FullFifo() {
        if (reader_ >= 0) close(reader_);
    }
    FullFifo(const FullFifo&) = delete;
    FullFifo& operator=(const FullFifo&) = delete;

    // Whether the FIFO was made, is held open for reading and is full.
    bool ready() const { return full_; }

private:
    int reader_ = -1;
    bool full_ = false;
};
