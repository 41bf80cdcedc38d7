// Leaves main while a callback of the universal provider is still running,
// so that a test sees whether the library finishes its threads when the
// process ends: the callback prints "begin", pauses, then prints "end"; main
// returns in between.
//
//   dvrh_exit_probe <log file>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dvrh/dvrh.h"
#include "tests/support/Eventually.h"

namespace {

std::atomic<bool> started{false};

int32_t onData(const char*, const char*, const char*, const char*, const DVRH_Pair*, int32_t) {
    if (write(STDOUT_FILENO, "begin\n", 6) != 6) return 0;
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (write(STDOUT_FILENO, "end\n", 4) != 4) return 0;
    return 0;
}

template <typename F>
F bind(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen("libdvrh610.so", RTLD_NOW);
    if (library == nullptr) return 3;
    auto start = bind<DVRH_StartCommonProviderFunc>(library, "DVRH_StartCommonProvider");
    auto registerData = bind<DVRH_RegisterDataCallbackFunc>(library, "DVRH_RegisterDataCallback");
    auto load = bind<DVRH_LoadMetafileFunc>(library, "DVRH_LoadMetafile");
    DVRH_Handle handle = 0;
    std::string metafile = std::string("poll 10ms\ntable T\nfile ") + argv[1] + "\nattributes text\n";
    if (start(&handle, DVRH_MODE_CALLBACKS) != DVRH_OK || registerData(handle, onData) != DVRH_OK ||
        load(handle, metafile.c_str()) != DVRH_OK)
        return 4;
    int fd = open(argv[1], O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || write(fd, "line\n", 5) != 5) return 5;
    close(fd);
    return testsupport::eventually([] { return started.load(); }, std::chrono::milliseconds(10000),
                                   std::chrono::milliseconds(1))
               ? 0
               : 6;
}
