// Replays fuzz inputs without libFuzzer: feeds every file of the directories
// (or single files) given as arguments through LLVMFuzzerTestOneInput, so the
// ordinary test run keeps every corpus input passing. Shared by all fuzz
// targets. Fails when an argument cannot be read or no input was found, so a
// mistyped corpus path does not pass silently.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        fs::path arg = argv[i];
        std::error_code ec;
        if (fs::is_regular_file(arg, ec)) {
            ok = replay(arg) && ok;
            replayed++;
            continue;
        }
        if (!fs::is_directory(arg, ec)) {
            fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            ok = false;
            continue;
        }
        std::vector<fs::path> files;
        for (const fs::directory_entry& e : fs::directory_iterator(arg, ec)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());  // the same order on every run
        for (const fs::path& f : files) {
            printf("%s\n", f.c_str());
            ok = replay(f) && ok;
            replayed++;
        }
    }
    printf("replayed %d inputs\n", replayed);
    return ok && replayed > 0 ? 0 : 1;
}
