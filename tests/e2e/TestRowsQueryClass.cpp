// TestRowsQueryClass: see TestRowsQueryClass.h.
#include "tests/e2e/TestRowsQueryClass.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/XMLConfigParser.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

// Turns NAME=value texts into result rows and feeds them to the base class by two paths: a sample
// adds every configured row, and a detached thread sends each pipe line as an event. Both build
// their rows from the same column list, so the columns must be complete before either path runs.
// The thread is never joined and keeps using the object, which therefore has to outlive it.
TestRowsQueryClass::TestRowsQueryClass(const char* group, const std::string& eventsPath, int status, int errorCode)
    : ResultsManager("TST", group, DV_CUSTOM), eventsPath_(eventsPath), status_(status), errorCode_(errorCode) {}

void TestRowsQueryClass::addConfiguredMetric(Metric* metric) {
    configuredColumns_ = true;
    addMetricObject(metric);
}

void TestRowsQueryClass::start() {
    // Configured columns leave meta null, which skips the loop just as a group without metadata
    // does.
    AttributeGroupMeta* meta = configuredColumns_ ? nullptr : findAttributeGroupMeta(getAttributeGroup());
    for (int i = 2; meta != nullptr && i < meta->getAttributeCount(); i++) {  // after ORIGINNODE and the timestamp
        AttributeMeta* attribute = meta->getAttribute(i);
        Metric* metric = new Metric();
        metric->setVWRKName(attribute->getName());
        metric->setMetricName(attribute->getName());
        bool text = attribute->getType() == 1 || attribute->getType() == 2;
        metric->setRawMetricType(text ? STRING_DATA : NUMERIC_DATA);
        metric->setSize(attribute->getSize());
        addMetricObject(metric);
    }
    if (eventsPath_.empty()) return;
    pthread_t thread;
    // Started last, because buildRow walks the columns on the new thread.
    if (pthread_create(&thread, nullptr, eventReader, this) == 0) pthread_detach(thread);
}

// The row gets one metric per column, in column order, even where values has no entry; names that
// match no column are ignored.
ResultInstance* TestRowsQueryClass::buildRow(const Values& values) {
    ResultInstance* row = new ResultInstance("row", getMetricCount());
    ListCursor metrics = getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        Metric* metric = static_cast<Metric*>(metrics.getCurrentElement());
        auto found = values.find(metric->getVWRKMetricName());
        std::string value = found != values.end() ? found->second : "";
        if (metric->getRawMetricType() == STRING_DATA) {
            row->addMetric(new ResultMetric(metric, value.c_str()));
        } else if (metric->getSize() == 8) {
            // A number such as 5000000000 does not fit the int that atoi returns.
            row->addMetric(new ResultMetric(metric, (long long)strtoll(value.c_str(), nullptr, 10)));
        } else {
            row->addMetric(new ResultMetric(metric, atoi(value.c_str())));
        }
    }
    return row;
}

void TestRowsQueryClass::internalCollectData(char*) {
    for (const Values& values : rows_) addResultInstance(buildRow(values));
}

// Opening a pipe for reading blocks until a writer appears, and read gives 0 once the last writer
// closes; the outer loop then waits for the next writer. A failed open ends event delivery for
// good.
void* TestRowsQueryClass::eventReader(void* self) {
    TestRowsQueryClass* queryClass = static_cast<TestRowsQueryClass*>(self);
    for (;;) {
        int fd = open(queryClass->eventsPath_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // Holds a line split over reads: "A=1\nB=" then "2\n" gives the events "A=1" and "B=2". A
        // last line without a newline is dropped when the writer closes.
        std::string pending;
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            // n is -1 here and must not reach the append as a length.
            if (n < 0) continue;
            pending.append(buffer, (size_t)n);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                queryClass->deliverEvent(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        close(fd);
    }
}

// Splits at blanks and at the first '=' of each word: "A=1 junk B=x=y" gives A the value 1 and B
// the value x=y, and skips junk. A repeated name keeps its last value, and a blank line still
// sends an event.
void TestRowsQueryClass::deliverEvent(const std::string& line) {
    Values values;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(at, end - at);
        size_t eq = word.find('=');
        if (eq != std::string::npos) values[word.substr(0, eq)] = word.substr(eq + 1);
        at = end + 1;
    }
    sendEventData(buildRow(values));
}
