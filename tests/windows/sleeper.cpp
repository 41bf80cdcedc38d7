// A process for the process-list tests to find: sleeps the milliseconds of
// its first argument (30 s without one); the other arguments are only there
// to be read back from its command line.
#include <windows.h>

#include <stdlib.h>

int main(int argc, char** argv) {
    Sleep(argc > 1 ? (DWORD)atol(argv[1]) : 30000);
    return 0;
}
