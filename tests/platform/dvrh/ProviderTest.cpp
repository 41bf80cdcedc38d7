// The universal provider as its client meets it: libdvrh610.so bound with
// dlopen and dlsym by name through LD_LIBRARY_PATH, real log files in a
// temporary directory, a writer that appends, rotates and truncates, and the
// records and status reports that arrive on the provider's threads.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dvrh/dvrh.h"
#include "tests/platform/proc/ProcessTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"


namespace fs = std::filesystem;

namespace {

// The entry points, bound once per process as a client binds them.
struct Library {
    // The five pointers stay null until the constructor binds them, so check error before calling
    // through one.
    DVRH_StartCommonProviderFunc start = nullptr;
    DVRH_StopCommonProviderFunc stop = nullptr;
    DVRH_RegisterStatusCallbackFunc registerStatus = nullptr;
    DVRH_RegisterDataCallbackFunc registerData = nullptr;
    DVRH_LoadMetafileFunc load = nullptr;
    // Empty only when all five entry points are bound. A constructor cannot use gtest's fatal
    // assertions, so the failure is kept as text for SetUp to assert on.
    std::string error;

    static const Library& get() {
        // Built on the first call and kept until the process ends. The library is not closed, so
        // its code stays mapped for all tests.
        static Library library;
        return library;
    }

private:
    Library() {
        // RTLD_NOW resolves the library's undefined functions here, so one that cannot be found
        // shows up as a message now and not as a crash at its first call.
        void* handle = dlopen("libdvrh610.so", RTLD_NOW);
        if (handle == nullptr) {
            error = dlerror();
            return;
        }
        // dlsym knows only the name. The cast is unchecked, so the type in dvrh.h has to match the
        // function the library exports.
        start = reinterpret_cast<DVRH_StartCommonProviderFunc>(dlsym(handle, "DVRH_StartCommonProvider"));
        stop = reinterpret_cast<DVRH_StopCommonProviderFunc>(dlsym(handle, "DVRH_StopCommonProvider"));
        registerStatus =
            reinterpret_cast<DVRH_RegisterStatusCallbackFunc>(dlsym(handle, "DVRH_RegisterStatusCallback"));
        registerData = reinterpret_cast<DVRH_RegisterDataCallbackFunc>(dlsym(handle, "DVRH_RegisterDataCallback"));
        load = reinterpret_cast<DVRH_LoadMetafileFunc>(dlsym(handle, "DVRH_LoadMetafile"));
        if (!start || !stop || !registerStatus || !registerData || !load) error = "an entry point is missing";
    }
};

// What the callbacks saw, as text: "online <source>", "offline <source>" and
// "<table> <source> [<description>] name=value name=value ...".
struct Recording {
    // Guards the fields below: the provider's threads write them while the test's thread reads.
    std::mutex mutex;
    // Notified after each callback is recorded; a waiting test then checks its own condition
    // again.
    std::condition_variable changed;
    // One entry for each callback, status and data alike, in the order they arrived. threads grows
    // in step with it, values only with records.
    std::vector<std::string> events;
    std::vector<std::string> values;  // the first value of every record
    std::vector<std::thread::id> threads;
    // Called without the mutex held. A test sets it before it appends the line that triggers it.
    std::function<void()> onRecord;   // run inside the data callback
};
// The callbacks get no context argument, so this pointer leads them to the running test's
// Recording. It has to be set before they are registered and may be cleared only once the provider
// has stopped, as they use it unchecked.
Recording* recording = nullptr;

// Any status other than DVRH_SOURCE_ONLINE is recorded as offline. The source is copied into the
// text, so nothing here keeps the provider's pointer after the return.
int32_t onStatus(const char*, const char*, const char* source, int32_t status) {
    std::lock_guard<std::mutex> lock(recording->mutex);
    recording->events.push_back(std::string(status == DVRH_SOURCE_ONLINE ? "online " : "offline ") + source);
    recording->threads.push_back(std::this_thread::get_id());
    recording->changed.notify_all();
    return 0;
}

// Works in three steps: the text is built from the arguments without the lock, the record is
// stored under it, and the hook runs after its release.
int32_t onData(const char*, const char* table, const char* source, const char* description, const DVRH_Pair* pairs,
               int32_t count) {
    std::string text = std::string(table) + " " + source + " [" + description + "]";
    for (int32_t i = 0; i < count; i++) text += std::string(" ") + pairs[i].name + "=" + pairs[i].value;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(recording->mutex);
        recording->events.push_back(text);
        // A record without pairs still adds an entry, an empty one, so the length of values is the
        // number of records.
        recording->values.push_back(count > 0 ? pairs[0].value : "");
        recording->threads.push_back(std::this_thread::get_id());
        recording->changed.notify_all();
        // Copied under the lock and called after it. The hook may stop the provider, and a stop
        // that waited for another thread's callback, itself waiting for this mutex, would never
        // end.
        hook = recording->onRecord;
    }
    if (hook) hook();
    return 0;
}

// Both ends are included: numbers(1, 3) gives line1, line2, line3.
std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; i++) out.push_back("line" + std::to_string(i));
    return out;
}

// Gives each test its own directory, provider and Recording. A test loads a metafile, changes the
// log files and then waits on recording_ for what the callbacks put there. The waits give up after
// 20 s and return what has come by then, so a missing record fails a comparison and does not hang
// the run.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const Library& library = Library::get();
        // Comes before any call through the pointers, which may be null. TearDown still runs after
        // a failure here and skips the stop, as handle_ is 0.
        ASSERT_EQ(library.error, "");
        char tmpl[] = "/tmp/dvrhtest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Set before the provider starts, so that its messages go to a file of this test alone,
        // which trace() reads.
        setenv("DVRH_TRACE", (dir_ / "trace.txt").c_str(), 1);
        // Must come before the callbacks are registered, as they write through this pointer.
        recording = &recording_;
        ASSERT_EQ(library.start(&handle_, DVRH_MODE_CALLBACKS), DVRH_OK);
        ASSERT_NE(handle_, 0u);
        ASSERT_EQ(library.registerStatus(handle_, onStatus), DVRH_OK);
        ASSERT_EQ(library.registerData(handle_, onData), DVRH_OK);
    }
    void TearDown() override {
        // The stop comes first: once it has returned no callback arrives, and only then may the
        // pointer be cleared and the directory removed. A test that stops the provider itself sets
        // handle_ to 0, so that it is not stopped twice.
        if (handle_ != 0) Library::get().stop(handle_);
        recording = nullptr;
        unsetenv("DVRH_TRACE");
        fs::remove_all(dir_);
    }

    // Passes the text of the metafile itself, not the name of a file.
    int32_t load(const std::string& metafile) { return Library::get().load(handle_, metafile.c_str()); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // A table of one attribute per line, polled every 10 ms.
    std::string simpleTable(const std::string& file, const std::string& extra = "") const {
        // The table is always named T, and a provider takes a table name once, so a second load of
        // this text on one provider is refused. Lines in extra follow the table and so belong to
        // it.
        return "poll 10ms\ntable T\nfile " + file + "\nattributes text\n" + extra;
    }

    // Creates the file if needed and hands the text over in one write. The assertions leave only
    // this helper, so after a failure here the test goes on.
    static void append(const std::string& file, const std::string& text) {
        int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }
    static std::string lines(const std::vector<std::string>& items) {
        std::string text;
        for (const std::string& s : items) text += s + "\n";
        return text;
    }

    // Waits up to 20 s until the first values of the records reach count.
    std::vector<std::string> waitForValues(size_t count) {
        std::unique_lock<std::mutex> lock(recording_.mutex);
        // The condition is checked before the first wait, so records that are already there count.
        // The result is a copy that may hold more than count entries, or fewer after a timeout.
        recording_.changed.wait_for(lock, std::chrono::seconds(20), [&] { return recording_.values.size() >= count; });
        return recording_.values;
    }
    bool waitForEvent(const std::string& event) {
        std::unique_lock<std::mutex> lock(recording_.mutex);
        // Searches all events since the start of the test. An event that came earlier satisfies it
        // at once, so it cannot be used to wait for a repetition.
        return recording_.changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(recording_.events.begin(), recording_.events.end(), event) != recording_.events.end();
        });
    }
    bool waitForValue(const std::string& value) {
        std::unique_lock<std::mutex> lock(recording_.mutex);
        return recording_.changed.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::find(recording_.values.begin(), recording_.values.end(), value) != recording_.values.end();
        });
    }
    std::vector<std::string> events() {
        // The copy is made under the lock, as a provider's thread may be adding to the list at the
        // same time.
        std::lock_guard<std::mutex> lock(recording_.mutex);
        return recording_.events;
    }
    std::vector<std::string> values() {
        std::lock_guard<std::mutex> lock(recording_.mutex);
        return recording_.values;
    }
    std::string trace() const {
        return testsupport::readFile(dir_ / "trace.txt");
    }
    // The provider's latest message.
    std::string lastTraceLine() const {
        std::string text = trace();
        // Without this the search for the last line end would find the final one and return
        // nothing: "a\nb\n" has to give "b". A text of a single line has no other line end and is
        // returned from 0.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    }
    // Waits up to 20 s until count callbacks came.
    std::vector<std::string> waitForEvents(size_t count) {
        std::unique_lock<std::mutex> lock(recording_.mutex);
        recording_.changed.wait_for(lock, std::chrono::seconds(20), [&] { return recording_.events.size() >= count; });
        return recording_.events;
    }
    // Lets some polls of a 10 ms table pass.
    static void somePolls() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

    fs::path dir_;
    DVRH_Handle handle_ = 0;
    Recording recording_;
};

TEST_F(ProviderTest, AppendedLinesBecomeRecordsOfTheTablesAttributesOnTheProvidersThread) {
    std::string log = path("app.log");
    // Written before the load, so it must not become a record: a file that exists at the load is
    // read from its end.
    append(log, "old|line|before\n");
    ASSERT_EQ(load("poll 10ms\ntable Applog\nfile " + log +
                   "\ndescription Application log\nseparator |\nattributes time level text\n"),
              DVRH_OK);
    // The second line has two of the three fields, the third line has four: the missing one
    // becomes empty, and the last attribute takes "a|b" with its separator.
    append(log, "t1|ERROR|disk full\nt2|INFO\nt3|WARN|a|b\n");
    ASSERT_EQ(waitForValues(3).size(), 3u);
    std::string head = "Applog " + log + " [Application log] ";
    std::vector<std::string> expected = {
        "online " + log,
        head + "time=t1 level=ERROR text=disk full",
        head + "time=t2 level=INFO text=",  // every record carries every attribute
        head + "time=t3 level=WARN text=a|b",  // the last attribute keeps the rest
    };
    // Compares the whole list, so an extra callback or a changed order fails too.
    EXPECT_EQ(events(), expected);
    // The provider is still running, so the list of threads is read under the lock.
    std::lock_guard<std::mutex> lock(recording_.mutex);
    for (std::thread::id id : recording_.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(ProviderTest, RegexNamedGroupsBecomeAttributesAndOtherLinesNoRecord) {
    std::string log = path("regex.log"), slow = path("slow.log");
    append(log, "");
    append(slow, "");
    // The record follows the order of the attributes line, level text code, not that of the groups
    // in the regex, and leaves out time, which is not listed. Table S has no attributes line and
    // takes its name x from the group. Without a description, the file's name stands in the
    // brackets.
    ASSERT_EQ(load("poll 10ms\ntable R\nfile " + log +
                   "\nregex ^(?<time>[0-9:]+) (?<level>[A-Z]+)( \\[(?<code>[0-9]+)\\])? (?<text>.*)$\n"
                   "attributes level text code\n"
                   "table S\nfile " + slow + "\nregex ^(?<x>(x+x+)+)$\n"),
              DVRH_OK);
    append(log, "12:00 ERROR [42] disk full\nnot a log line\n12:01 INFO started\n");
    // The nested repetitions can split forty x in a huge number of ways, and the "z" makes each of
    // them fail. The match gives up at its limit, and the next line, "xxxx", must still become a
    // record.
    append(slow, std::string(40, 'x') + "z\nxxxx\n");  // the first needs more steps than a match may take
    // Two records of table R and one of table S; "not a log line" gives none.
    ASSERT_EQ(waitForValues(3).size(), 3u);
    somePolls();
    std::vector<std::string> got = events();
    std::vector<std::string> expected = {
        "online " + log,
        "R " + log + " [" + log + "] level=ERROR text=disk full code=42",
        "R " + log + " [" + log + "] level=INFO text=started code=",
    };
    // The order between the two files is not fixed, so the slow file's events are taken out before
    // the rest is compared in order.
    auto ofSlow = [&](const std::string& e) { return e.find(slow) != std::string::npos; };
    got.erase(std::remove_if(got.begin(), got.end(), ofSlow), got.end());
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(waitForEvent("S " + slow + " [" + slow + "] x=xxxx"));
    EXPECT_NE(trace().find("table S: a line of " + slow + " makes no record, as its match failed: match limit"),
              std::string::npos)
        << trace();
}

TEST_F(ProviderTest, AFileStartsAtItsEndUnlessTheMetafileSaysBeginning) {
    std::string atEnd = path("end.log"), atBeginning = path("beginning.log");
    // The unfinished line is completed after the load to "half-written line". It was begun before
    // the load, so neither the whole of it nor its tail "ten line" may arrive.
    append(atEnd, "old1\nhalf-writ");
    append(atBeginning, "old2\n");
    ASSERT_EQ(load("poll 10ms\ntable E\nfile " + atEnd + "\nattributes text\n" + "table B\nfile " + atBeginning +
                   "\nstart beginning\nattributes text\n"),
              DVRH_OK);
    append(atEnd, "ten line\nnew1\n");  // the rest of a line begun before the load is not a line
    ASSERT_EQ(waitForValues(2).size(), 2u);
    // Gives a wrong extra record, such as "old1" or "ten line", time to show up before the
    // comparison.
    somePolls();
    std::vector<std::string> got = values();
    // Sorted, as the records of two files may come in either order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"new1", "old2"}));
}

TEST_F(ProviderTest, APartialLastLineWaitsUntilItIsComplete) {
    std::string log = path("partial.log");
    append(log, "");
    ASSERT_EQ(load(simpleTable(log)), DVRH_OK);
    // "sec" has to be held back until its line end comes, while "first" is passed on.
    append(log, "first\nsec");  // one write: the read that brings "first" brings "sec"
    ASSERT_EQ(waitForValues(1).size(), 1u);
    somePolls();
    EXPECT_EQ(values(), (std::vector<std::string>{"first"}));
    // "ond" completes the held text to "second". The last line ends with "\r\n", and neither
    // character may stay in "third".
    append(log, "ond\nthird\r\n");
    EXPECT_EQ(waitForValues(3), (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ProviderTest, ALongLineIsOneRecordCutAtTheLimitWithoutSplittingACharacter) {
    std::string log = path("long.log");
    append(log, "");
    ASSERT_EQ(load(simpleTable(log, "line_limit 65\n")), DVRH_OK);
    std::string ascii(1000, 'x');
    // These 300 bytes are over the limit of 65 before the line has ended. The rest must neither
    // start a second record nor go uncounted: the trace message below gives the full 1000 bytes.
    append(log, ascii.substr(0, 300));  // the line arrives over several polls
    somePolls();
    append(log, ascii.substr(300) + "\n");
    std::string wide;
    for (int i = 0; i < 40; i++) wide += "\xc3\xa9";  // 80 bytes of two-byte characters
    append(log, wide + "\nshort\n");
    std::vector<std::string> got = waitForValues(3);
    somePolls();
    ASSERT_EQ(values().size(), 3u);
    EXPECT_EQ(got[0], ascii.substr(0, 65));
    // At 65 bytes the cut would fall within the 33rd two-byte character, so the record ends after
    // 32 of them, at 64.
    EXPECT_EQ(got[1], wide.substr(0, 64));
    EXPECT_EQ(got[2], "short");
    EXPECT_NE(trace().find("has 1000 bytes, more than the limit of 65: it is cut at the limit"), std::string::npos)
        << trace();
}

TEST_F(ProviderTest, AppendRotateAndTruncateLoseAndRepeatNoLine) {
    std::string log = path("app.log");
    append(log, "");
    ASSERT_EQ(load(simpleTable(log)), DVRH_OK);
    append(log, lines(numbers(1, 5)));
    append(log, lines(numbers(6, 10)));
    ASSERT_EQ(waitForValues(10), numbers(1, 10));

    // Rotation: the writer still appends to the renamed file before it opens a new one.
    ASSERT_EQ(rename(log.c_str(), path("app.log.1").c_str()), 0);
    // The file keeps its identity under the new name, so these lines go to the old file and 14 to
    // 20 to a new one under the watched name. The expected order needs the old file read to its
    // end before the new one begins.
    append(path("app.log.1"), lines(numbers(11, 13)));
    append(log, lines(numbers(14, 20)));
    ASSERT_EQ(waitForValues(20), numbers(1, 20));

    // Truncation in place, once everything was read.
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    append(log, lines(numbers(21, 22)));
    EXPECT_EQ(waitForValues(22), numbers(1, 22));
    somePolls();
    EXPECT_EQ(values(), numbers(1, 22));
    EXPECT_NE(trace().find("reading it again from its beginning"), std::string::npos) << trace();

    // Truncated and at once written past its old length: no poll sees it
    // shorter, but its last bytes read are gone.
    std::ofstream(log, std::ios::binary | std::ios::trunc) << lines(numbers(23, 40));
    EXPECT_EQ(waitForValues(40), numbers(1, 40));
    // The wait ends as soon as enough records are there; a line read twice would only show in the
    // comparison after these polls.
    somePolls();
    EXPECT_EQ(values(), numbers(1, 40));
}

TEST_F(ProviderTest, AWriterRotatingUnderLoadLosesAndRepeatsNoLine) {
    std::string log = path("busy.log");
    append(log, "");
    ASSERT_EQ(load(simpleTable(log)), DVRH_OK);
    const int total = 3000;
    // A failed write or wait breaks the loop and makes no assertion of its own; the lines then
    // missing fail the comparison at the end.
    std::thread writer([&] {
        int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (int i = 1; i <= total; i++) {
            std::string line = "line" + std::to_string(i) + "\n";
            // Lines in pieces, so that reads find lines half-written.
            size_t half = line.size() / 2;
            if (write(fd, line.data(), half) != (ssize_t)half) break;
            if (write(fd, line.data() + half, line.size() - half) != (ssize_t)(line.size() - half)) break;
            // Rotates six times in 3000 lines. The line waited for is the first of the current
            // file: line1 at 500, line501 at 1000.
            if (i % 500 == 0) {
                // A file renamed away before any poll saw it under the watched name is
                // never found: rotate only once the provider has read from this one.
                if (!waitForValue("line" + std::to_string(i - 499))) break;
                rename(log.c_str(), (log + ".1").c_str());  // drops the previous .1
                // Longer than the poll interval of 10 ms, so the provider can meet a moment when
                // no file has the watched name. fd still leads to the renamed file, and "late"
                // goes there.
                std::this_thread::sleep_for(std::chrono::milliseconds(15));
                if (write(fd, "late\n", 5) != 5) break;  // before the writer reopens
                close(fd);
                // Creates the new file under the watched name, and later lines go to it.
                fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            }
            // Spreads the writing over many polls; without pauses a few reads could take in
            // everything.
            if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
    writer.join();
    // "late" belongs after the last line of its file and before the first of the next: line500,
    // late, line501. That makes 3006 records.
    std::vector<std::string> expected;
    for (int i = 1; i <= total; i++) {
        expected.push_back("line" + std::to_string(i));
        if (i % 500 == 0) expected.push_back("late");
    }
    EXPECT_EQ(waitForValues(expected.size()), expected);
    somePolls();
    // Catches a line repeated after the wait had its 3006 records.
    EXPECT_EQ(values().size(), expected.size());
}

TEST_F(ProviderTest, APatternFollowsEveryMatchAndAFileRenamedWithinItGoesOn) {
    std::string a = path("a.log"), b = path("b.log"), a1 = path("a-1.log");
    append(a, "");
    append(b, "");
    // The new name a-1.log matches the pattern as well, so after the rename the provider meets the
    // same file under another name and a new file under the old one.
    ASSERT_EQ(load(simpleTable(path("*.log"))), DVRH_OK);
    append(a, "a1\n");
    append(b, "b1\n");
    ASSERT_EQ(waitForValues(2).size(), 2u);
    ASSERT_EQ(rename(a.c_str(), a1.c_str()), 0);
    append(a1, "a2\n");
    append(a, "a3\n");
    // The event names the file the line came from as its source, with the pattern in the brackets
    // as the description.
    ASSERT_TRUE(waitForEvent("T " + a + " [" + path("*.log") + "] text=a3"));
    ASSERT_TRUE(waitForEvent("T " + a1 + " [" + path("*.log") + "] text=a2"));
    somePolls();
    std::vector<std::string> got = values();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "a3", "b1"}));  // a1 is not read again under a-1.log
    // The new name is reported online as a source of its own, although its file was followed
    // before.
    std::vector<std::string> all = events();
    EXPECT_NE(std::find(all.begin(), all.end(), "online " + a1), all.end());
}

TEST_F(ProviderTest, AMissingFileIsOfflineAndWhenItComesIsReadFromItsBeginning) {
    std::string log = path("later.log");
    ASSERT_EQ(load(simpleTable(log)), DVRH_OK);
    ASSERT_TRUE(waitForEvent("offline " + log));
    // Both lines must arrive although they may be written before the provider sees the file: one
    // that appears after the load is read from its start, unlike one present at the load.
    append(log, "l1\nl2\n");
    EXPECT_EQ(waitForValues(2), (std::vector<std::string>{"l1", "l2"}));
    ASSERT_EQ(unlink(log.c_str()), 0);
    // "offline" stands at the start once, however many polls found no file: a status is reported
    // when it changes, not at each poll.
    std::vector<std::string> expected = {"offline " + log, "online " + log, "T " + log + " [" + log + "] text=l1",
                                         "T " + log + " [" + log + "] text=l2", "offline " + log};
    EXPECT_EQ(waitForEvents(expected.size()), expected);
    somePolls();
    EXPECT_EQ(events(), expected);
}

TEST_F(ProviderTest, StopEndsTheThreadsAtOnceAndNothingArrivesAfter) {
    std::string log = path("stop.log");
    append(log, "");
    // With an hour between polls, a stop that waited for the next one would go far beyond the 10 s
    // allowed below.
    ASSERT_EQ(load("poll 3600s\ntable T\nfile " + log + "\nattributes text\n"), DVRH_OK);
    ASSERT_TRUE(waitForEvent("online " + log));  // the first poll came; the next is an hour away
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Library::get().stop(handle_), DVRH_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // Taken after the stop has returned, so the line appended next must leave the number
    // unchanged.
    size_t seen = events().size();
    append(log, "after\n");
    // A stopped handle is no longer known: a second stop and a load both fail with DVRH_E_HANDLE
    // and do not reach the old provider.
    EXPECT_EQ(Library::get().stop(handle_), DVRH_E_HANDLE);
    EXPECT_EQ(Library::get().load(handle_, simpleTable(log).c_str()), DVRH_E_HANDLE);
    // Keeps TearDown from stopping the provider again.
    handle_ = 0;
    EXPECT_EQ(events().size(), seen);
}

TEST_F(ProviderTest, ACallbackMayStopItsOwnProvider) {
    std::string log = path("self.log");
    append(log, "");
    ASSERT_EQ(load(simpleTable(log)), DVRH_OK);
    // A copy for the hook, as handle_ is set to 0 before the first record comes so that TearDown
    // leaves the provider alone.
    DVRH_Handle handle = handle_;
    // Written on the provider's thread and read on this one. It stays -1 if the hook never ran.
    std::atomic<int32_t> result{-1};
    recording_.onRecord = [&] { result = Library::get().stop(handle); };
    handle_ = 0;
    // All three lines arrive in one write, so a single read can bring them together. The stop made
    // during "one" must still hold back the other two.
    append(log, "one\ntwo\nthree\n");
    ASSERT_EQ(waitForValues(1).size(), 1u);
    // onData stores the value before it calls the hook, so the wait above can end while the stop
    // is still running. This gives it time to set result.
    somePolls();
    EXPECT_EQ(result.load(), DVRH_OK);
    EXPECT_EQ(values(), (std::vector<std::string>{"one"}));
}

TEST_F(ProviderTest, TheProcessEndWaitsForACallbackInProgressAndStopsTheThreads) {
    std::string log = path("exit.log"), out = path("probe.out");
    append(log, "");
    testsupport::Launch launch;
    launch.outputFile = out;
    // Uses a process of its own, as a test cannot watch the end of the process it runs in. "end"
    // after "begin", with a status of 0, shows that what had begun was finished before the process
    // went.
    testsupport::Ran probe = testsupport::run({DVRH_EXIT_PROBE, log}, launch);
    EXPECT_EQ(probe.status, 0) << probe.how.waitStatus();
    EXPECT_EQ(probe.out, "begin\nend\n");
}

// A user who may write a watched directory puts a link where a log was:
// each link on the way to a file must belong to that file's owner or to the
// provider's own user.
TEST_F(ProviderTest, LinksAreFollowedOnlyWhereTheyBelongToTheFilesOwnerOrToThisUser) {
    if (geteuid() != 0) GTEST_SKIP() << "links and files of another user need root";
    const uid_t other = 65534;
    // Hides the system call of the same name within this test. The file is created by root and
    // then given to owner.
    auto write = [&](const std::string& name, const std::string& text, uid_t owner) {
        append(path(name), text);
        ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    };
    auto link = [&](const std::string& to, const std::string& name, uid_t owner) {
        ASSERT_EQ(symlink(to.c_str(), path(name).c_str()), 0);
        // lchown changes the owner of the link itself; chown would follow it and change the file
        // it leads to.
        ASSERT_EQ(lchown(path(name).c_str(), owner, owner), 0);
    };
    write("secret", "secret of root\n", 0);
    write("theirs", "their own line\n", other);
    ASSERT_EQ(mkdir(path("rootdir").c_str(), 0700), 0);
    write("rootdir/inside.log", "inside root's directory\n", 0);
    // Both kinds of owner are tried at each place where a link can stand: own.log passes because
    // link and file share an owner, chain.log fails at its second link, and dirlink/inside.log at
    // a link in the directory part of the path.
    struct Case {
        const char* what;
        std::string file;
        bool followed;
    } cases[] = {
        {"another user's link to root's file", "planted.log", false},
        {"another user's link to a file of that user", "own.log", true},
        {"this user's link to root's file", "mine.log", true},
        {"this user's link through another user's link", "chain.log", false},
        {"another user's link to a directory of root's", "dirlink/inside.log", false},
        {"a file that is no link", "secret", true},
    };
    link(path("secret"), "planted.log", other);
    link(path("theirs"), "own.log", other);
    link(path("secret"), "mine.log", 0);
    // The target is a relative name, found from the link's own directory. "hop" does not exist
    // yet, which symlink allows.
    link("hop", "chain.log", 0);
    link(path("secret"), "hop", other);
    link(path("rootdir"), "dirlink", other);

    // One table for each case, T0 to T5, so that a refused file does not affect the others. "start
    // beginning" makes the text already in the files arrive as records.
    std::string metafile = "poll 10ms\n";
    for (size_t i = 0; i < std::size(cases); i++)
        metafile += "table T" + std::to_string(i) + "\nfile " + path(cases[i].file) +
                    "\nstart beginning\nattributes text\n";
    ASSERT_EQ(load(metafile), DVRH_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.followed) {
            EXPECT_TRUE(waitForEvent("online " + path(c.file)));
        } else {
            // A file that is not followed is awaited through the trace message that gives the
            // reason.
            EXPECT_TRUE(proctest::eventually(
                [&] { return trace().find(path(c.file) + " is not followed: ") != std::string::npos; }, 20000))
                << trace();
        }
    }
    somePolls();
    std::vector<std::string> got = values();
    std::sort(got.begin(), got.end());
    // "secret of root" comes twice, through mine.log and from the file itself. A third one would
    // have come through planted.log or chain.log.
    EXPECT_EQ(got, (std::vector<std::string>{"secret of root", "secret of root", "their own line"}));
    std::string text = trace();
    EXPECT_NE(text.find(path("planted.log") + " is not followed: the symbolic link " + path("planted.log") +
                        " belongs to user 65534, and the file it leads to to user 0"),
              std::string::npos)
        << text;
    // For a chain, the message names the link that fails the rule, hop, and not only the file the
    // table asked for.
    EXPECT_NE(text.find(path("chain.log") + " is not followed: the symbolic link " + path("hop") + " belongs"),
              std::string::npos)
        << text;
    // Once per file, however many polls find it.
    size_t first = text.find(path("planted.log") + " is not followed");
    EXPECT_EQ(text.find(path("planted.log") + " is not followed", first + 1), std::string::npos) << text;
}

TEST_F(ProviderTest, TheFilesOfOneMetafileAreBounded) {
    // Unset and a value that is no number both give 256, 0 is raised to 1, and 3 is taken as it
    // is.
    struct Limit {
        const char* setting;  // UMX_LOG_MONITOR_MAX_FILES, null: unset
        const char* traced;
    } limits[] = {{nullptr, "at most 256 files"}, {"0", "at most 1 files"}, {"many", "at most 256 files"},
                  {"3", "at most 3 files"}};
    // The loads go to one provider with the variable changed in between, so it has to be read at
    // each load. "3" stands last on purpose for what follows: it is still set for the load after
    // the loop.
    for (size_t i = 0; i < std::size(limits); i++) {
        SCOPED_TRACE(limits[i].setting != nullptr ? limits[i].setting : "unset");
        if (limits[i].setting != nullptr)
            setenv("UMX_LOG_MONITOR_MAX_FILES", limits[i].setting, 1);
        else
            unsetenv("UMX_LOG_MONITOR_MAX_FILES");
        // Each turn needs a table name of its own, as a provider takes a name only once.
        ASSERT_EQ(load("poll 10ms\ntable L" + std::to_string(i) + "\nfile " + path("none" + std::to_string(i)) +
                       "\nattributes text\n"),
                  DVRH_OK);
        EXPECT_NE(lastTraceLine().find(limits[i].traced), std::string::npos) << lastTraceLine();
    }
    // Two tables of one metafile share the bound of 3: five files, three followed.
    for (const char* name : {"a1.log", "a2.log", "b1.log", "b2.log", "b3.log"})
        append(path(name), std::string(name) + "\n");
    ASSERT_EQ(load("poll 10ms\ntable A\nfile " + path("a*.log") + "\nstart beginning\nattributes text\ntable B\nfile " +
                   path("b*.log") + "\nstart beginning\nattributes text\n"),
              DVRH_OK);
    // The load has taken its bound by now. Unset before the assertions, so that a failure does not
    // pass the setting on to later tests.
    unsetenv("UMX_LOG_MONITOR_MAX_FILES");
    ASSERT_EQ(waitForValues(3).size(), 3u);
    somePolls();
    std::vector<std::string> got = values();
    std::sort(got.begin(), got.end());
    // Table A takes two of the three places and table B the last one with b1.log, so b2.log is the
    // first file turned away and the one the message names.
    EXPECT_EQ(got, (std::vector<std::string>{"a1.log", "a2.log", "b1.log"}));
    std::string text = trace();
    std::string capped = "table B: " + path("b2.log") +
                         " is not followed, nor any other new file while this metafile follows 3 files, its limit "
                         "(UMX_LOG_MONITOR_MAX_FILES)";
    size_t first = text.find(capped);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("is not followed, nor any", first + capped.size()), std::string::npos) << text;  // said once
}

// Lines that make a pattern backtrack to its limit, then a good line: the
// poll's matching time is bounded, the good line comes, and the failed
// matches are traced in a few messages, not one a line.
TEST_F(ProviderTest, HostileLinesCostTheirPollABoundedTimeAndAFewMessages) {
    std::string log = path("hostile.log");
    append(log, "");
    // The nested repetition can divide a run of "a" in very many ways, and tries them when the
    // line does not end after it.
    ASSERT_EQ(load("poll 10ms\ntable H\nfile " + log + "\nregex ^(?<x>(a+)+)$\n"), DVRH_OK);
    // Thirty "a" followed by a "b" cannot match, and the cost of finding that out is high. The
    // escape sequence behind them tests how the line is shown in the trace.
    std::string hostile = std::string(30, 'a') + "b\x1b[2J\n";
    std::string burst;
    for (int i = 0; i < 300; i++) burst += hostile;
    append(log, burst + "aaaa\n");
    EXPECT_TRUE(waitForValue("aaaa"));
    EXPECT_EQ(values(), std::vector<std::string>{"aaaa"});
    std::string text = trace();
    size_t messages = 0;
    // Counts the messages by searching on from just after each find. Three hundred lines fail, and
    // at most three messages may say so.
    for (size_t at = text.find("makes no record"); at != std::string::npos; at = text.find("makes no record", at + 1))
        messages++;
    EXPECT_GE(messages, 1u);
    EXPECT_LE(messages, 3u) << text;
    // After 100 ms of matching in one poll, the limit of steps for the remaining lines drops to
    // 10000. That keeps the poll short, and "aaaa" still matches within it.
    EXPECT_NE(text.find("table H: matching took 100 ms in one poll: its further lines in this poll are matched with at "
                        "most 10000 steps"),
              std::string::npos)
        << text;
    // The escape byte appears as the four characters \x1B and never raw, so a terminal that shows
    // the trace does not act on it.
    EXPECT_NE(text.find("aaab\\x1B[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(ProviderTest, TraceMessagesShowFileNamesEscapedAndNeverFollowALink) {
    // The pattern is needed to reach the file below: its name holds a line end, which would end
    // the "file" line of a metafile.
    ASSERT_EQ(load(simpleTable(path("*.log"))), DVRH_OK);
    std::string odd = path("odd\x1b]0;x\x07\nname.log");
    append(odd, "one\n");
    ASSERT_TRUE(waitForValue("one"));
    std::string text = trace();
    // The line end within the name becomes \x0A, so the name cannot begin a line of its own in the
    // trace.
    EXPECT_NE(text.find("following " + path("odd\\x1B]0;x\\x07\\x0Aname.log") + " from its beginning"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);

}

// DVRH_TRACE is opened as every trace file is: another user's link, a hard
// link to a file of root's or a FIFO at its name is never written into nor
// waited on. A FIFO that no one reads used to hang the load, which traces
// under the provider's lock, and so the stop too.
TEST_F(ProviderTest, TheTraceFileIsNeitherAnotherUsersChoiceNorWaitedOn) {
    if (geteuid() != 0) GTEST_SKIP() << "files of another user need root";
    const uid_t other = 65534;
    // Other users may create entries in such a directory, which is the setting the planted files
    // stand for.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);  // shared, as /tmp
    std::string victim = path("victim");
    append(victim, "");
    // Empty and private to root: any byte found in it at the end was written through one of the
    // planted names.
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    // plant puts the obstacle at the path that DVRH_TRACE will name. It is a std::function because
    // two of the lambdas capture victim, which a plain function pointer cannot hold.
    struct Case {
        const char* what;
        std::string trace;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a FIFO", path("fifo"), [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"another user's link to root's file", path("link"),
         [&](const std::string& at) {
             ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
             ASSERT_EQ(lchown(at.c_str(), other, other), 0);
         }},
        {"a hard link to root's file", path("hard"), [&](const std::string& at) { ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(c.trace);
        setenv("DVRH_TRACE", c.trace.c_str(), 1);
        std::atomic<bool> done{false};
        // Runs beside the test, so that a call that hangs shows as a timeout and does not block
        // the whole run. It starts a provider of its own after DVRH_TRACE has been changed.
        std::thread loading([&] {
            DVRH_Handle handle = 0;
            if (Library::get().start(&handle, DVRH_MODE_CALLBACKS) == DVRH_OK) {
                // The text is no valid metafile, so the load is refused, and a refusal is
                // something the provider traces.
                EXPECT_EQ(Library::get().load(handle, "no table\n"), DVRH_E_METAFILE);
                Library::get().stop(handle);
            }
            // Set last, so it stands for both the load and the stop having returned.
            done = true;
        });
        bool ended = testsupport::eventually([&] { return done.load(); }, 20000);
        EXPECT_TRUE(ended) << "the load or the stop waits on the trace file";
        if (!ended) {  // lets the writer go, so that the test can end
            // A writer that waits to open a FIFO goes on once there is a reader. O_NONBLOCK lets
            // this open return without waiting for a writer, and the reader stays open until the
            // thread has ended, so that the writer does not meet a closed pipe.
            int reader = open(c.trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            loading.join();
            if (reader >= 0) close(reader);
        } else {
            loading.join();
        }
        EXPECT_EQ(fs::file_size(victim), 0u);
    }
}

TEST_F(ProviderTest, CallsWithBadArgumentsFailWithoutHarm) {
    const Library& library = Library::get();
    DVRH_Handle other = 0;
    EXPECT_EQ(library.start(nullptr, DVRH_MODE_CALLBACKS), DVRH_E_ARGUMENT);
    EXPECT_EQ(library.start(&other, 1), DVRH_E_ARGUMENT);
    EXPECT_EQ(library.load(handle_, nullptr), DVRH_E_ARGUMENT);
    // A handle that belongs to no provider is refused with DVRH_E_HANDLE, and so is 0, the value
    // that start does not give out.
    EXPECT_EQ(library.load(handle_ + 1000, simpleTable(path("x.log")).c_str()), DVRH_E_HANDLE);
    EXPECT_EQ(library.registerData(handle_ + 1000, onData), DVRH_E_HANDLE);
    EXPECT_EQ(library.registerStatus(0, onStatus), DVRH_E_HANDLE);
    EXPECT_EQ(library.stop(0), DVRH_E_HANDLE);
    // A table is loaded once per provider.
    EXPECT_EQ(load(simpleTable(path("x.log"))), DVRH_OK);
    // The second text names another file but the same table, so the name alone decides. The load
    // before it succeeds, which shows that the bad calls above did the provider no harm.
    EXPECT_EQ(load(simpleTable(path("y.log"))), DVRH_E_METAFILE);
    EXPECT_NE(trace().find("table \"T\" is loaded already"), std::string::npos) << trace();
}

TEST_F(ProviderTest, BadMetafilesAreRefusedWithTheirReason) {
    // reason is a part of the message, enough to tell the mistakes apart. Lines of a metafile
    // count from 1; for a regex, the place is given in bytes from its start, so "(?<a>[a-z", 9
    // bytes long, fails at 9, its end.
    const struct {
        std::string metafile;
        const char* reason;
    } cases[] = {
        {"", "the metafile defines no table"},
        {"# only a comment\n\n", "the metafile defines no table"},
        {"file /x\n", "metafile line 1: \"file\" comes before any \"table\""},
        {"table T\nfile /x\nattributes a\ncolour red\n", "metafile line 4: unknown keyword \"colour\""},
        {"table T\nfile\n", "metafile line 2: \"file\" needs a value"},
        {"table T\nattributes a\n", "table \"T\" (line 1): no file is named"},
        {"table T\nfile /x\nfile /y\nattributes a\n", "metafile line 3: \"file\" is given twice in table \"T\""},
        {"table T\nfile /x\nattributes a\ntable T\nfile /y\nattributes a\n", "table \"T\" is defined twice"},
        {"table T\nfile /x\n", "without a separator or a regex a line is one attribute, but 0 are named"},
        {"table T\nfile /x\nattributes a b\n", "but 2 are named"},
        {"table T\nfile /x\nattributes a b a\n", "the attribute \"a\" is named twice"},
        {"table T\nfile /x\nseparator ,\n", "a table with a separator needs its attributes"},
        {"table T\nfile /x\nseparator \\q\nattributes a\n", "the separator has an unknown escape"},
        {"table T\nfile /x\nseparator ,\nregex (?<a>.*)\n", "a table has a separator or a regex, not both"},
        {"table T\nfile /x\nregex (?<a>[a-z\n", "the regex does not compile at byte 9: missing terminating ]"},
        {"table T\nfile /x\nregex (?<a>x)(?<a>y)\n", "the regex does not compile at byte 12: two named subpatterns"},
        {"table T\nfile /x\nregex (?<a>\xff)\n", "the regex does not compile at byte 5: UTF-8 error"},
        {"table T\nfile /x\nregex (x)(?:y)\n", "the regex names no group (?<name>...)"},
        {"table T\nfile /x\nregex (?<a>x)\nattributes b\n", "the attribute \"b\" is no named group of the regex"},
        {"table T\nfile /x\nregex (?<a>" + std::string(5000, 'x') + ")\n", "the regex is longer than 4096 bytes"},
        {"table T\nfile /x\nstart middle\nattributes a\n", "\"start\" is \"end\" or \"beginning\", not \"middle\""},
        {"table T\nfile /x\nline_limit 8\nattributes a\n", "\"line_limit\" takes a number of bytes from 16"},
        {"table T\nfile /x\nline_limit 99999999999\nattributes a\n", "\"line_limit\" takes a number of bytes"},
        {"poll 5ms\ntable T\nfile /x\nattributes a\n", "\"poll\" takes a time from 10ms to 3600s"},
        {"poll soon\ntable T\nfile /x\nattributes a\n", "not \"soon\""},
        {"table T\nfile /x\nattributes a\npoll 1s\n", "\"poll\" belongs before the first table"},
    };
    for (const auto& c : cases) {
        // Shortened because one case holds a regex of more than 5000 bytes.
        SCOPED_TRACE(c.metafile.substr(0, 100));
        // The refused texts all go to one provider, and many name the table T. If one of them left
        // T behind, a later case would be refused as loaded already and not for its own reason.
        EXPECT_EQ(load(c.metafile), DVRH_E_METAFILE);
        // The messages of the earlier cases are still in the file, so only the latest line may be
        // compared.
        std::string line = lastTraceLine();
        EXPECT_NE(line.find("metafile refused: "), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }
    EXPECT_EQ(load(simpleTable(path("ok.log"))), DVRH_OK);  // nothing half-loaded is left behind
}

}  // namespace
