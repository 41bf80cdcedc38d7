// readFile: what a file holds, the one way tests read a whole file.
//
// Bytes as they are in the file, on Windows too (no text mode: the
// programs write "\n" there as well, and a test compares what they wrote).
// Through the C library rather than a C++ stream: a stream's buffer may
// not even be made in a test that has used up what a process may hold.
#pragma once

#include <stdio.h>

#include <filesystem>
#include <string>

namespace testsupport {

// The file's bytes; "" when it cannot be read (absent, no permission).
inline std::string readFile(const std::filesystem::path& path) {
    std::string text;
#ifdef _WIN32
    FILE* in = _wfopen(path.c_str(), L"rb");
#else
    FILE* in = fopen(path.c_str(), "rb");
#endif
    if (in == nullptr) return text;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    fclose(in);
    return text;
}

}  // namespace testsupport
