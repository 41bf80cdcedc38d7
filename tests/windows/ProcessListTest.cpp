// The Windows process list: a process the test started is found with its
// names, path, command line and parent (real under wine); the table is never
// filled beyond its capacity; the 32-bit reading of a WOW64 target, the
// 64-bit reading from a 32-bit agent, a target that lies about its sizes and
// a refused open go through a double of the process-access entry points
// (wine here runs no 32-bit process and opens every process of its user).
#include "windows/ProcessList.h"

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process/ShellText.h"
#include "process/Subprocess.h"
#include "tests/windows/RunProgram.h"
#include "tests/windows/Sleeper.h"

namespace {

namespace fs = std::filesystem;

// Gives a copy, so the result stays valid when the list was a temporary, as in find(processList(),
// pid). Nothing is returned when the process is not listed.
std::optional<ProcessTableEntry> find(const std::vector<ProcessTableEntry>& entries, DWORD pid) {
    for (const ProcessTableEntry& entry : entries)
        if (entry.processId == pid) return entry;
    return std::nullopt;
}

TEST(ProcessListTest, FindsAProcessItStartedWithItsNamesPathAndCommandLine) {
    // Blanks, quotes, characters beyond ASCII and a backslash at the end are the arguments that
    // need care in quoting and conversion; a mistake in either would show when the command lines
    // are compared.
    Sleeper sleeper({"an argument with blanks", u8"ünï \"q\" 日本", "back\\slash\\"});
    ASSERT_TRUE(sleeper.started());
    // A command line longer than its field is cut, the field NUL-terminated.
    Sleeper longer({std::string(2000, 'x')});
    ASSERT_TRUE(longer.started());

    // Read once, after both sleepers are known to run, so a single list must hold them and this
    // test process: at least three entries.
    std::vector<ProcessTableEntry> entries = processList();
    EXPECT_GE(entries.size(), 3u);
    std::optional<ProcessTableEntry> entry = find(entries, sleeper.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->parentProcessId, GetCurrentProcessId());
    // Compared without regard to case, as Windows file names are.
    EXPECT_STRCASEEQ(entry->baseName, SLEEPER);
    // Asks whether both paths lead to the same file, since the system may spell the path
    // differently from the test.
    EXPECT_TRUE(fs::equivalent(fs::u8path(entry->fullName), fs::u8path(sleeperPath()))) << entry->fullName;
    EXPECT_EQ(std::string(entry->commandLine), sleeper.commandLine());

    std::optional<ProcessTableEntry> cut = find(entries, longer.pid());
    ASSERT_TRUE(cut);
    EXPECT_EQ(strlen(cut->commandLine), sizeof cut->commandLine - 1);
    // The cut is counted in bytes. The argument is plain x, one byte each, so the expected text
    // can be cut at the same place without splitting a character.
    EXPECT_EQ(std::string(cut->commandLine), longer.commandLine().substr(0, sizeof cut->commandLine - 1));
    // Our own entry is there too, with its parent.
    std::optional<ProcessTableEntry> self = find(entries, GetCurrentProcessId());
    ASSERT_TRUE(self);
    EXPECT_NE(std::string(self->commandLine).find("windows_tests"), std::string::npos);
}

TEST(ProcessListTest, TheTableIsNeverFilledBeyondItsCapacity) {
    std::vector<ProcessTableEntry> entries(3);
    memset(&entries[2], 0x5a, sizeof entries[2]);
    // The vector has three entries but the table is told of two; the third is a guard filled with
    // 0x5a. The last field is the index of the last entry in use, so -1 means empty and 1 means
    // that both are taken.
    ProcessTable table = {entries.data(), 2, -1};
    GetProcessList(&table);
    EXPECT_EQ(table.last, 1);
    const unsigned char* guard = reinterpret_cast<const unsigned char*>(&entries[2]);
    // ASSERT stops at the first changed byte and reports its offset instead of failing once for
    // each byte of the entry.
    for (size_t i = 0; i < sizeof entries[2]; i++) ASSERT_EQ(guard[i], 0x5a) << i;
    // A full table takes nothing more.
    GetProcessList(&table);
    EXPECT_EQ(table.last, 1);
}

TEST(ProcessListTest, KernelPathsBecomeWin32Paths) {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Longer than MAX_PATH, 260 characters. The translation must keep the first 259 and end with a
    // NUL.
    std::wstring longPath(400, L'a');
    struct Case {
        const wchar_t* source;
        std::wstring translated;
    } cases[] = {
        {L"\\SystemRoot\\System32\\smss.exe", std::wstring(windows) + L"\\System32\\smss.exe"},
        {L"\\??\\C:\\Program Files\\x.exe", L"C:\\Program Files\\x.exe"},
        {L"C:\\plain\\y.exe", L"C:\\plain\\y.exe"},
        {L"", L""},
        {nullptr, L""},
        {longPath.c_str(), longPath.substr(0, MAX_PATH - 1)},
    };
    for (const Case& c : cases) {
        wchar_t destination[MAX_PATH];
        // Filled beforehand so that a destination left untouched shows up. An empty or null source
        // must still write a terminator, or the comparison would read on through the # characters.
        // TranslateFilename gets no size, so the buffer has to hold MAX_PATH characters.
        wmemset(destination, L'#', MAX_PATH);
        TranslateFilename(c.source, destination);
        EXPECT_EQ(std::wstring(destination), c.translated);
    }
}

// ---------------------------------------------------------------- the double

// The memory of a made-up target: blocks at addresses, PEBs of both widths.
struct FakeTarget {
    // Keyed by start address. Whatever lies in no block counts as unreadable memory of the target.
    std::map<ULONGLONG, std::vector<unsigned char>> blocks;
    bool wow64 = false;        // IsWow64Process's answer for it
    ULONGLONG peb32 = 0;       // ProcessWow64Information
    ULONGLONG peb64 = 0;       // ProcessBasicInformation of a 64-bit process
    DWORD refusedPid = 0;      // the process whose opens are refused,
    int refusals = 0;          // so many times,
    int refusedOpens = 0;      // and the opens of it seen

    // All or nothing: the range must lie within one block. Asking for 250 bytes of a text block of
    // 50 fails and copies nothing.
    bool read(ULONGLONG address, void* buffer, ULONGLONG size) const {
        for (const auto& block : blocks) {
            if (address >= block.first && address + size <= block.first + block.second.size()) {
                memcpy(buffer, block.second.data() + (address - block.first), (size_t)size);
                return true;
            }
        }
        return false;
    }
    // Writes into bytes that are already there and does not grow the vector, so the block has to
    // be given its full size first.
    template <typename T>
    static void put(std::vector<unsigned char>& bytes, size_t at, T value) {
        memcpy(bytes.data() + at, &value, sizeof value);
    }
    // Stores the characters without a terminating NUL, so a reader has to go by the length and one
    // byte more is already outside the block.
    void text(ULONGLONG address, const std::wstring& value) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value.data());
        blocks[address].assign(bytes, bytes + value.size() * sizeof(wchar_t));
    }
    // Both sizes are in bytes. The pair takes four bytes and is written in one piece at the start
    // of each counted string, in front of its text pointer.
    struct Counted {
        USHORT length;
        USHORT maximum;
    };
    // A PEB and its process parameters in the layout of one width, the two
    // texts with the sizes given (in bytes).
    void process(ULONGLONG peb, int width, const std::wstring& commandLine, Counted commandSizes,
                 const std::wstring& fullName, Counted fullNameSizes) {
        const bool wide = width == 64;
        const ULONGLONG parameters = peb + 0x1000;
        const ULONGLONG commandText = peb + 0x2000;
        const ULONGLONG fullNameText = peb + 0x3000;
        // This reference stays valid while the further blocks are added, because inserting into a
        // std::map does not move its elements.
        std::vector<unsigned char>& pebBytes = blocks[peb];
        // Just large enough to end with the pointer to the parameters: 32 + 8 = 40 bytes, or 16 +
        // 4 = 20 in the 32-bit layout.
        pebBytes.assign(wide ? 40 : 20, 0);
        std::vector<unsigned char>& parameterBytes = blocks[parameters];
        // Ends with the command line's counted string: 112 + 16 = 128 bytes, or 64 + 8 = 72.
        parameterBytes.assign(wide ? 128 : 72, 0);
        size_t commandAt = wide ? 112 : 64;
        size_t fullNameAt = wide ? 96 : 56;
        if (wide) {
            put<ULONGLONG>(pebBytes, 32, parameters);
            // The pointer is aligned to eight, so four bytes of padding follow the two sizes. In
            // the 32-bit layout it comes directly behind them, at + 4.
            put<ULONGLONG>(parameterBytes, commandAt + 8, commandText);
            put<ULONGLONG>(parameterBytes, fullNameAt + 8, fullNameText);
        } else {
            put<uint32_t>(pebBytes, 16, (uint32_t)parameters);
            put<uint32_t>(parameterBytes, commandAt + 4, (uint32_t)commandText);
            put<uint32_t>(parameterBytes, fullNameAt + 4, (uint32_t)fullNameText);
        }
        put(parameterBytes, commandAt, commandSizes);
        put(parameterBytes, fullNameAt, fullNameSizes);
        text(commandText, commandLine);
        text(fullNameText, fullName);
    }
};

// The entry points have fixed system signatures with no room for a context, so the doubles find
// their target here. It is set while a ProcessAccessDouble exists and null otherwise.
FakeTarget* target = nullptr;
HANDLE const kTargetHandle = reinterpret_cast<HANDLE>(0x4321);

HANDLE WINAPI openProcess(DWORD access, BOOL inherit, DWORD pid) {
    // The count goes up for the refused process alone, since && skips it for others. With refusals
    // 1, the first open compares 0 < 1 and fails, the second 1 < 1 and goes through to the system,
    // leaving the count at 2.
    if (pid == target->refusedPid && target->refusedOpens++ < target->refusals) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenProcess(access, inherit, pid);
}
BOOL WINAPI readProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* got) {
    // A real process handle is turned away too, so a test cannot read a live process by mistake.
    if (process != kTargetHandle || !target->read((ULONGLONG)(uintptr_t)address, buffer, size)) {
        SetLastError(ERROR_PARTIAL_COPY);
        return FALSE;
    }
    *got = size;
    return TRUE;
}
BOOL WINAPI isWow64Process(HANDLE, PBOOL wow64) {
    *wow64 = target->wow64;
    return TRUE;
}
LONG NTAPI queryInformation(HANDLE, ULONG infoClass, PVOID info, ULONG size, PULONG) {
    // Cleared first, so an information class not handled below gives zeros, which means no block.
    // In the 64-bit basic information the PEB address stands at offset 8, after the four-byte exit
    // status and its padding.
    memset(info, 0, size);
    if (infoClass == 26) *static_cast<ULONG_PTR*>(info) = (ULONG_PTR)target->peb32;
    if (infoClass == 0) memcpy(static_cast<char*>(info) + 8, &target->peb64, 8);
    return 0;
}
LONG NTAPI readVirtualMemory64(HANDLE process, ULONGLONG address, PVOID buffer, ULONGLONG size, PULONGLONG got) {
    // Fails with a status code and not through GetLastError, as ntdll calls do; the value is
    // negative as a LONG.
    if (process != kTargetHandle || !target->read(address, buffer, size)) return (LONG)0xC0000005;
    *got = size;
    return 0;
}

class ProcessAccessDouble : public ::testing::Test {
protected:
    ProcessAccessDouble() {
        target = &fake;
        api = {openProcess, readProcessMemory, isWow64Process, queryInformation, nullptr, nullptr, false};
        setProcessAccessApi(&api);
    }
    ~ProcessAccessDouble() override {
        // Taken out before target is cleared, because the doubles use target without checking it.
        setProcessAccessApi(nullptr);
        target = nullptr;
    }

    // getPIDCommandLine's answer: the two texts, or "<none>" for both.
    std::pair<std::wstring, std::wstring> read() {
        ProcessCommandLine texts;
        // When the answer is true both texts belong to the caller and are released with free,
        // after they have been copied. When it is false they are not touched.
        if (!getPIDCommandLine(1234, kTargetHandle, &texts)) return {L"<none>", L"<none>"};
        std::pair<std::wstring, std::wstring> result(texts.commandLine, texts.fullName);
        free(texts.commandLine);
        free(texts.fullName);
        return result;
    }

    FakeTarget fake;
    ProcessAccessApi api;
};

const std::wstring kCommandLine = L"\"C:\\app\\old.exe\" -x \"a b\"";
const std::wstring kFullName = L"\\??\\C:\\app\\old.exe";

// Honest sizes for a text: the maximum has room for a NUL that the length leaves out. kFullName
// has 18 characters, so 36 and 38.
FakeTarget::Counted sizesOf(const std::wstring& text) {
    USHORT bytes = (USHORT)(text.size() * sizeof(wchar_t));
    return {bytes, (USHORT)(bytes + 2)};
}

TEST_F(ProcessAccessDouble, A32BitTargetIsReadThroughItsWow64Block) {
    fake.wow64 = true;
    fake.peb32 = 0x7EFDE000;
    fake.peb64 = 0x7FF00000000;  // its 64-bit side, not read
    fake.process(fake.peb32, 32, kCommandLine, sizesOf(kCommandLine), kFullName, sizesOf(kFullName));
    EXPECT_EQ(read(), std::make_pair(kCommandLine, kFullName));
    // Without its 32-bit block there is nothing to read.
    fake.blocks.clear();
    EXPECT_EQ(read().first, L"<none>");
}

TEST_F(ProcessAccessDouble, A64BitTargetIsReadThroughItsOwnBlockAlsoFromA32BitAgent) {
    fake.peb64 = 0x7FF5FFD3000;
    fake.process(fake.peb64, 64, kCommandLine, sizesOf(kCommandLine), kFullName, sizesOf(kFullName));
    EXPECT_EQ(read(), std::make_pair(kCommandLine, kFullName));

    // A 32-bit agent reads 64-bit addresses with the WOW64 calls of ntdll.
    api.agentIsWow64 = true;
    // With the ordinary entry points null, the same answer can come through the two WOW64 calls
    // alone; a call to either of these would crash.
    api.readProcessMemory = nullptr;
    api.ntQueryInformationProcess = nullptr;
    api.ntWow64QueryInformationProcess64 = queryInformation;
    api.ntWow64ReadVirtualMemory64 = readVirtualMemory64;
    EXPECT_EQ(read(), std::make_pair(kCommandLine, kFullName));
}

TEST_F(ProcessAccessDouble, ATargetThatLiesAboutItsSizesGivesAnEmptyText) {
    const USHORT cmd = sizesOf(kCommandLine).length;
    const USHORT full = sizesOf(kFullName).length;
    // Sizes that contradict themselves cost one text: a length above the maximum, or an odd one
    // such as 49, gives an empty text and leaves the other intact. A length of zero, or 250 bytes
    // claimed where 50 exist, gives no answer at all. A length of 8 is believed and gives the
    // first four characters.
    struct Case {
        const char* what;
        FakeTarget::Counted command;
        FakeTarget::Counted fullName;
        std::pair<std::wstring, std::wstring> read;
    } cases[] = {
        {"length beyond the buffer", {0xFFFE, 8}, {full, full}, {L"", kFullName}},
        {"length beyond what is there", {(USHORT)(cmd + 200), (USHORT)(cmd + 200)}, {full, full}, {L"<none>", L"<none>"}},
        {"half a character", {(USHORT)(cmd - 1), cmd}, {full, full}, {L"", kFullName}},
        {"path beyond its buffer", {cmd, cmd}, {(USHORT)(full + 2), full}, {kCommandLine, L""}},
        {"a shorter length than the text", {8, cmd}, {full, full}, {kCommandLine.substr(0, 4), kFullName}},
        {"no command line", {0, cmd}, {full, full}, {L"<none>", L"<none>"}},
    };
    fake.peb64 = 0x7FF5FFD3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.blocks.clear();
        fake.process(fake.peb64, 64, kCommandLine, c.command, kFullName, c.fullName);
        EXPECT_EQ(read(), c.read);
    }
}

TEST_F(ProcessAccessDouble, ARefusedOpenIsTriedAgainWithPrivilegesElseTheEntryKeepsItsIds) {
    Sleeper sleeper({"refused"});
    ASSERT_TRUE(sleeper.started());
    // The system's entry points, but for an open that refuses the sleeper.
    setProcessAccessApi(nullptr);
    // Copied after the double was taken out, so that it holds the system's entry points. In the
    // other order it would copy the double's own.
    api = processAccessApi();
    api.openProcess = openProcess;
    setProcessAccessApi(&api);
    fake.refusedPid = sleeper.pid();

    fake.refusals = 1;  // the retry opens it
    std::optional<ProcessTableEntry> entry = find(processList(), sleeper.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(fake.refusedOpens, 2);
    EXPECT_EQ(std::string(entry->commandLine), sleeper.commandLine());

    fake.refusals = 2;  // refused also with the privileges
    // The count stands at 2 from the first part, and 2 < 2 would refuse nothing.
    fake.refusedOpens = 0;
    std::vector<ProcessTableEntry> entries = processList();
    entry = find(entries, sleeper.pid());
    ASSERT_TRUE(entry);
    // Exactly two opens: a third would have gone through and filled in the names.
    EXPECT_EQ(fake.refusedOpens, 2);
    // The parent is known although no open succeeded, so it does not depend on access to the
    // process.
    EXPECT_EQ(entry->parentProcessId, GetCurrentProcessId());
    EXPECT_STREQ(entry->baseName, "");
    EXPECT_STREQ(entry->fullName, "");
    EXPECT_STREQ(entry->commandLine, "");
}

}  // namespace
