// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object goes (POSIX and Windows alike). Only
// the process that made it removes it: a forked child that exits through
// exit() leaves its parent's directory alone.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/ReadFile.h"

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "test") : owner_(currentProcess()) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); attempt++) {
            std::filesystem::path candidate = base / (prefix + "." + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
        if (!path_.empty()) std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty() && owner_ == currentProcess()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when no directory could be made.
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }
    // The path of name in the directory, as the text programs are given.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes text to name in the directory; returns the file's path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path_ / name, std::ios::binary) << text;
        return file(name);
    }
    // write, readable and writable by the owner only (as a key file, or an
    // instance file that holds an enciphered value, must be).
    std::string writePrivate(const std::string& name, const std::string& text) const {
        std::string path = write(name, text);
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ignored);
        return path;
    }
    // What name in the directory holds; empty when it cannot be read.
    std::string read(const std::string& name) const { return testsupport::readFile(path_ / name); }

private:
    static long currentProcess() {
#ifdef _WIN32
        return (long)_getpid();
#else
        return (long)getpid();
#endif
    }

    long owner_;
    std::filesystem::path path_;
};
