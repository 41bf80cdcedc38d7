// Many framework requests sampling one query class at once, while events
// arrive: every sample must see one whole result set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/results/ResultsTestSupport.h"

namespace {

// kSamples must be a multiple of kThreads: each thread takes 10000 / 8 = 1250 samples, and a
// remainder would be dropped, failing the final count.
const int kThreads = 8;
const int kSamples = 10000;
const int kRows = 20;

// getline yields no field after a trailing tab, so a row whose last column is empty comes back one
// field short and fails the size check in wholeResultSet.
std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> result;
    std::stringstream in(row);
    std::string field;
    while (std::getline(in, field, '\t')) result.push_back(field);
    return result;
}

// True when rows are one collection: kRows rows in index order, one
// generation, each with its own label and rate column.
bool wholeResultSet(const std::vector<std::string>& rows) {
    if (rows.size() != (size_t)kRows) return false;
    std::string generation;
    for (int i = 0; i < kRows; i++) {
        std::vector<std::string> f = fields(rows[(size_t)i]);  // Timestamp Index Generation Label Rate
        if (f.size() != 5 || f[1] != std::to_string(i) || f[3] != "row" + std::to_string(i)) return false;
        // The first row sets the generation the others must match, so a set mixed from two
        // collections is caught.
        if (i == 0) generation = f[2];
        if (f[2] != generation) return false;
    }
    return true;
}

TEST(SampleConcurrencyTest, EverySampleSeesOneWholeResultSet) {
    FakeClock clock;
    clock.tickEveryReading(true);  // nearly every sample finds its cache expired
    ScopedEnv ttl("UMX_DP_CACHE_TTL", "1");
    TableClass busy("Busy");
    BoundTable table(
        "<ag name=\"Busy\" table=\"TBUSY\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
        "<attr name=\"Index\" type=\"0\" size=\"4\"/><attr name=\"Generation\" type=\"0\" size=\"4\"/>"
        "<attr name=\"Label\" type=\"1\" size=\"8\"/><attr name=\"Rate\" type=\"0\" size=\"4\"/></ag>",
        "Busy", &busy);
    Metric* index = busy.column("Index", NUMERIC_DATA, true);
    Metric* generation = busy.column("Generation", NUMERIC_DATA);
    Metric* label = busy.column("Label", STRING_DATA);
    Metric* rate = busy.column("Rate", RATE_DATA);
    std::atomic<int> generations{0};
    // Called from the event thread and from collections at once; it only reads the captured column
    // pointers and builds a new row each time.
    auto makeRow = [&](int i, int g) {
        ResultInstance* r = new ResultInstance("row", 4);
        r->addMetric(new ResultMetric(index, i));
        r->addMetric(new ResultMetric(generation, g));
        r->addMetric(new ResultMetric(label, ("row" + std::to_string(i)).c_str()));
        r->addMetric(new ResultMetric(rate, g * i));
        return r;
    };
    // Runs with the sample lock held; the rows of one call share one number, which is what
    // wholeResultSet checks.
    busy.fill = [&](TableClass* c) REQUIRES(c->sampleLock()) {
        int g = ++generations;
        for (int i = 0; i < kRows; i++) c->addResultInstance(makeRow(i, g));
    };

    std::atomic<int> complete{0}, broken{0};
    std::atomic<bool> sampling{true};
    // Events carry generation -1 and index 0, so one that slipped into a sample would change its
    // row count or its generation.
    std::thread events([&] {
        while (sampling.load()) busy.sendEventData(makeRow(0, -1));
    });
    std::vector<std::thread> samplers;
    for (int t = 0; t < kThreads; t++) {
        samplers.emplace_back([&] {
            for (int s = 0; s < kSamples / kThreads; s++) {
                auto request = table.request();
                request->TakeSample();
                if (wholeResultSet(table.rows(request.get(), false))) complete++;
                else broken++;
            }
        });
    }
    // The samplers finish before the flag is cleared, so events keep arriving during all the
    // sampling.
    for (std::thread& t : samplers) t.join();
    sampling = false;
    events.join();

    EXPECT_EQ(complete.load(), kSamples);
    EXPECT_EQ(broken.load(), 0);
    // Over 1000 collections are required; otherwise one cached set served repeatedly would pass
    // the checks above.
    EXPECT_GT(generations.load(), kSamples / 10);  // the samples really collected anew
}

}  // namespace
