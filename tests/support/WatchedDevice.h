// WatchedDevice: a character device of a test's own (the null device's
// numbers, root's) and a watch that sees each open of it, for a test that
// a device is refused without being opened (opening some devices acts: a
// watchdog arms, a tape rewinds). The kernel queues the event as the open
// is made, so what the watch holds afterwards is every open there was: no
// wait is needed. A look through an O_PATH descriptor is no open.
#pragma once

#ifndef _WIN32

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace testsupport {

class WatchedDevice {
public:
    // Makes the device at path (root only) and watches it.
    explicit WatchedDevice(const std::string& path) {
        bool made = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ready_ = made && watch_ >= 0 && inotify_add_watch(watch_, path.c_str(), IN_OPEN) >= 0;
    }
    ~WatchedDevice() {
        if (watch_ >= 0) close(watch_);
    }
    WatchedDevice(const WatchedDevice&) = delete;
    WatchedDevice& operator=(const WatchedDevice&) = delete;

    // False where no device can be made or watched (not root, a file
    // system mounted nodev): the caller skips.
    bool ready() const { return ready_; }
    // Whether it was opened since the last call.
    bool opened() {
        char events[4096];
        bool any = false;
        while (read(watch_, events, sizeof events) > 0) any = true;
        return any;
    }

private:
    int watch_ = -1;
    bool ready_ = false;
};

}  // namespace testsupport

#endif
