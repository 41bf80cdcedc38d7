// Log monitoring: the log provider following a file of N lines from its
// beginning and turning every line into a record (a separator rule with two
// attributes, as a log table has), against wc -l counting the same lines.
//
//   bench_logmon [--lines=1000000] [--runs=5]
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/dvrh/Metafile.h"
#include "platform/dvrh/TableWatch.h"

namespace fs = std::filesystem;

namespace {

// Keeps only totals and drops the values, so the measured time covers reading the log and cutting
// it into attributes, not storing the records.
class CountingSink : public dvrh::WatchSink {
public:
    size_t records = 0;
    size_t bytes = 0;
    void status(const dvrh::TableSpec&, const std::string&, int) override {}
    void record(const dvrh::TableSpec&, const std::string&, const std::vector<std::string>& values) override {
        records++;
        for (const std::string& v : values) bytes += v.size();
    }
    void trace(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        vfprintf(stderr, format, args);
        va_end(args);
        fputc('\n', stderr);
    }
    // Stopping is never requested, so a run ends only through what poll returns or the cap on
    // polls.
    bool stopping() const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    const long lines = bench::option(argc, argv, "lines", 1000000);
    const int runs = (int)bench::option(argc, argv, "runs", 5);
    const std::string figure = bench::format("Log monitor, %ld lines into records", lines);
    char dirTemplate[] = "/tmp/bench_logmon.XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        bench::row(figure, "no temporary directory", "-", "-", "-", "FAILED");
        return 1;
    }
    const fs::path dir = dirTemplate;
    const fs::path log = dir / "app.log";
    {
        // The enclosing block closes the stream, which flushes the last buffered lines before the
        // watch or wc opens the file.
        std::ofstream out(log, std::ios::binary);
        static const char* const levels[] = {"INFO", "WARN", "ERROR", "DEBUG"};
        for (long i = 0; i < lines; i++)
            out << levels[i % 4] << "|request " << i << " served in " << (i * 7919) % 1000
                << " ms by worker thread of the application server\n";
    }
    const std::string metafile = "table Log\nfile " + log.string() + "\nstart beginning\nseparator |\nattributes level text\n";

    size_t records = 0, counted = 0;
    double ours = 0, theirs = 0;
    bool ok = true;
    bench::medianPair(
        runs,
        [&] {
            dvrh::Metafile parsed;
            std::string error;
            if (!dvrh::parseMetafile(metafile, &parsed, &error)) {
                fprintf(stderr, "%s\n", error.c_str());
                ok = false;
                return;
            }
            // Declared before the watch, which is given its address: locals are destroyed in
            // reverse order, so the budget outlives the watch. All of this is built anew in each
            // run, so no run continues from another's position in the log.
            dvrh::FileBudget files(1);
            dvrh::TableWatch watch(std::move(parsed.tables[0]), &files);
            CountingSink sink;
            watch.prime(sink);
            // Polls until the watch reports false; the cap of one poll per line keeps a watch that
            // goes on returning true from looping forever.
            for (long polls = 0; polls < lines && watch.poll(sink); polls++) {
            }
            records = sink.records;
        },
        [&] {
            // Reading through '<' makes wc print the number without a file name. The time includes
            // starting the shell.
            testsupport::Ran wc = testsupport::runShell("wc -l < '" + log.string() + "'");
            if (wc.status != 0 || sscanf(wc.out.c_str(), "%zu", &counted) != 1) ok = false;
        },
        &ours, &theirs);
    fs::remove_all(dir);
    // The counts are those of the last run, while ok stays false after a failure in any run.
    if (!ok || records != (size_t)lines || counted != (size_t)lines) {
        bench::row(figure, bench::format("%zu records, wc -l %zu", records, counted), "-", "-", "-", "FAILED");
        return 1;
    }
    // One million lines in 0.5 s print as 2.00 M records/s. A ratio above 1 means the monitor took
    // longer than wc.
    bench::row(figure, bench::format("%s (%.2f M records/s)", bench::ms(ours).c_str(), lines / ours / 1e6),
               bench::format("wc -l %s (%.2f M lines/s)", bench::ms(theirs).c_str(), lines / theirs / 1e6),
               bench::format("%.2fx", ours / theirs), "-", "-");
    return 0;
}
