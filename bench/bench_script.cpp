// Script table: one collection of a script table (the command run through
// the agent's launcher, its output read, split and turned into rows)
// against sh -c of the same command with its output read through a pipe.
//
//   bench_script [--runs=20] [--rows=200]
#include <stdio.h>

#include <string>

#include "bench/BenchSupport.h"
#include "query_classes/script/ShellQueryClass.h"
#include "results/Metric.h"

namespace {

void column(ShellQueryClass* table, const char* name, RAW_METRIC_TYPE type) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    table->addMetricObject(m);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = (int)bench::option(argc, argv, "runs", 20);
    const long rows = bench::option(argc, argv, "rows", 200);
    // A shell loop, as scripts of this kind are: no other program started.
    const std::string command =
        "i=1; while [ $i -le " + std::to_string(rows) + " ]; do echo \"row$i,$i,$((i * 7))\"; i=$((i + 1)); done";
    ShellQueryClass table("KZYAGENT", "Scripted", command.c_str(), ",", "Scripted", false);
    column(&table, "Name", STRING_DATA);
    column(&table, "Count", NUMERIC_DATA);
    column(&table, "Total", NUMERIC_DATA);

    int collected = 0;
    size_t lines = 0;
    bool ok = true;
    std::string out;
    double ours = 0, theirs = 0;
    bench::medianPair(
        runs,
        [&] {
            MutexLock sample(&table.sampleLock());
            table.clearResultSet();
            table.collectData(nullptr);
            collected = table.getResultInstanceCount();
        },
        [&] {
            ok = bench::runReading({"/bin/sh", "-c", command}, &out) && ok;
            lines = 0;
            for (char c : out) lines += c == '\n';
        },
        &ours, &theirs);
    const std::string figure = bench::format("script table, %ld rows", rows);
    if (!ok || collected != rows || lines != (size_t)rows) {
        bench::row(figure, bench::format("%d rows collected, sh -c %zu lines", collected, lines), "-", "-", "-",
                   "FAILED");
        return 1;
    }
    double ratio = ours / theirs;
    bench::row(figure, bench::ms(ours), "sh -c: " + bench::ms(theirs), bench::format("%.2fx", ratio), "<= 1.5x sh -c",
               bench::verdict(ratio <= 1.5));
    return 0;
}
