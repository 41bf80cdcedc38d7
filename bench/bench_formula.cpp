// Formula evaluation: a five-term formula with `last` calculated on
// --rows rows, one sample after another, against the same arithmetic
// written in C++ (a ring of the last 10 values per row).
//
//   bench_formula [--rows=20000] [--runs=5]
#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "results/Expression.h"
#include "results/FormulaParser.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

const char kFormula[] = "A + B - C * 2 + D / 4 + average(last(E, 10))";
const int kHistory = 10;

std::unique_ptr<Metric> column(const char* name) {
    std::unique_ptr<Metric> m(new Metric());
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(NUMERIC_DATA);
    return m;
}

int value(long row, int column, int sample) { return (int)((row * 7 + column * 131 + sample * 13) % 1000); }

// The same arithmetic by hand: each row keeps its last 10 E values.
struct Plain {
    std::vector<double> ring;
    std::vector<int> stored, next;
    explicit Plain(long rows) : ring((size_t)rows * kHistory), stored((size_t)rows), next((size_t)rows) {}
    double calculate(long r, const int v[5]) {
        double* history = &ring[(size_t)r * kHistory];
        if (stored[r] < kHistory) {
            history[stored[r]++] = v[4];
        } else {
            history[next[r]] = v[4];
            next[r] = (next[r] + 1) % kHistory;
        }
        double sum = 0;
        for (int i = 0; i < stored[r]; i++) sum += history[i];
        // The formula language keeps 64-bit integers once one appears: a
        // double term is cut to an integer when it is added.
        long long t = (long long)v[0] + v[1] - (long long)v[2] * 2;
        t += (long long)(v[3] / 4.0);
        t += (long long)(sum / stored[r]);
        return (double)t;
    }
};

}  // namespace

int main(int argc, char** argv) {
    long rows = bench::option(argc, argv, "rows", 20000);
    int runs = (int)bench::option(argc, argv, "runs", 5);

    Expression* parsed = nullptr;
    if (parseFormula(kFormula, &parsed, nullptr) != 0 || parsed == nullptr) {
        fprintf(stderr, "bench_formula: the formula does not parse\n");
        return 1;
    }
    std::unique_ptr<Expression> tree(parsed);
    const char* names[5] = {"A", "B", "C", "D", "E"};
    std::vector<std::unique_ptr<Metric>> columns;
    for (const char* n : names) columns.push_back(column(n));
    std::unique_ptr<Metric> target = column("X");

    // Each sample brings new rows, as a collector's answer does.
    int sample = 0;
    std::vector<std::unique_ptr<ResultInstance>> table;
    auto fill = [&] {
        table.clear();
        for (long r = 0; r < rows; r++) {
            std::unique_ptr<ResultInstance> row(new ResultInstance(("task" + std::to_string(r)).c_str(), 5));
            for (int c = 0; c < 5; c++) row->addMetric(new ResultMetric(columns[c].get(), value(r, c, sample)));
            table.push_back(std::move(row));
        }
        sample++;
    };
    Plain plain(rows);
    double checksumFormula = 0, checksumPlain = 0;
    double worst = 0;
    auto formula = [&] {
        checksumFormula = 0;
        for (auto& row : table) {
            tree->calculate(target.get(), row.get());
            checksumFormula += tree->getDouble();
        }
    };
    auto byHand = [&] {
        checksumPlain = 0;
        int v[5];
        for (long r = 0; r < rows; r++) {
            for (int c = 0; c < 5; c++) v[c] = value(r, c, sample - 1);
            checksumPlain += plain.calculate(r, v);
        }
    };

    // Warm up past the history length so that every ring is full.
    std::vector<double> a, b;
    for (int i = 0; i < kHistory + runs; i++) {
        fill();
        double start = bench::now();
        formula();
        double f = bench::now() - start;
        start = bench::now();
        byHand();
        double p = bench::now() - start;
        worst = fmax(worst, fabs(checksumFormula - checksumPlain) / (fabs(checksumPlain) + 1));
        if (i >= kHistory) {
            a.push_back(f);
            b.push_back(p);
        }
    }
    if (worst > 1e-3) fprintf(stderr, "bench_formula: the results differ by %.3g (relative)\n", worst);
    double perRow = bench::median(a) / (double)rows, plainPerRow = bench::median(b) / (double)rows;
    bench::row(bench::format("formula \"%s\", %ld rows", kFormula, rows),
               bench::format("%.0f ns/row (%s)", perRow * 1e9, bench::ms(bench::median(a)).c_str()),
               bench::format("C++ %.1f ns/row", plainPerRow * 1e9), bench::format("%.0fx", perRow / plainPerRow),
               "report", "-");
    return worst > 1e-3 ? 1 : 0;
}
