// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object goes (POSIX and Windows alike). Only
// the process that made it removes it: a forked child that exits through
// exit() leaves its parent's directory alone.
//
// A test whose case needs another user (a link, file or directory they make,
// a program that runs as them) makes its directory with kOthersReach: TMPDIR
// may be a directory of the test's user that no one else can pass (as
// pam_tmpdir makes it), so that directory is made instead under one of the
// test's own making in /tmp, mode 0711 (made by root: root's, writable by no
// one else, so root's files there still pass the owner rule). The
// directory itself is private all the same: the test opens it as its case
// needs.
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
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
    // Where the directory is made: under TMPDIR, or where other users may
    // reach it.
    enum Reach { kPrivate, kOthersReach };

    explicit TempDir(const std::string& prefix = "test", Reach reach = kPrivate) : owner_(currentProcess()) {
        std::error_code ec;
        std::filesystem::path base =
            reach == kOthersReach ? ReachableBase::path() : std::filesystem::temp_directory_path(ec);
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

    // The directory kOthersReach directories are made in: one a process,
    // made on first use, removed when the process that made it ends. On
    // Windows, and where /tmp takes none, the system's temporary directory.
    class ReachableBase {
    public:
        static const std::filesystem::path& path() {
            static ReachableBase base;
            return base.path_;
        }
        ~ReachableBase() {
            std::error_code ignored;
            if (made_ && owner_ == currentProcess()) std::filesystem::remove_all(path_, ignored);
        }

    private:
        ReachableBase() : owner_(currentProcess()) {
            std::error_code ec;
#ifndef _WIN32
            std::random_device random;
            for (int attempt = 0; attempt < 100 && !made_; attempt++) {
                std::filesystem::path candidate = "/tmp/reach." + std::to_string(random());
                made_ = mkdir(candidate.c_str(), 0700) == 0;
                if (made_) {
                    chmod(candidate.c_str(), 0711);
                    path_ = candidate;
                }
            }
#endif
            if (!made_) path_ = std::filesystem::temp_directory_path(ec);
        }

        long owner_;
        bool made_ = false;
        std::filesystem::path path_;
    };

    long owner_;
    std::filesystem::path path_;
};
