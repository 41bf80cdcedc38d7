// The words of a control command (ControlParser.h).
#include "platform/framework/ControlParser.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/framework/ControlReply.h"
#include "platform/framework/RowFields.h"

namespace ymf {

namespace {

// Turns the words of a command line into the table they name and a filled RequestDetail; a text
// that does not fit becomes a message beside a false or null result. parseRequest leads: findTable
// looks up the table, initDetail zeroes the detail and writes names and kind into it, then each
// further word sets the kind or adds a filter. Filters are checked against the table's own
// columns, which tableColumns reads from a short-lived request. A detail is fit for use only after
// parseRequest returned true.
void initDetail(RequestDetail* detail, TableManager* manager, int kind) {
    memset(detail, 0, sizeof *detail);
    snprintf(detail->application, sizeof detail->application, "%s", manager->ApplName());
    snprintf(detail->table, sizeof detail->table, "%s", manager->TableName());
    detail->sampleType = kind;
}

// Case does not matter, so gt matches GT. Without a match *oper is left as it was.
bool parseOper(const std::string& name, _IntfOper* oper) {
    static const struct {
        const char* name;
        _IntfOper oper;
    } opers[] = {{"EQ", IntfOper_EQ}, {"NE", IntfOper_NE}, {"GE", IntfOper_GE},
                 {"LE", IntfOper_LE}, {"LT", IntfOper_LT}, {"GT", IntfOper_GT}};
    for (const auto& entry : opers) {
        if (strcasecmp(name.c_str(), entry.name) == 0) {
            *oper = entry.oper;
            return true;
        }
    }
    return false;
}

// Fills one filter element from "<column>,<op>,<value>".
bool parseFilter(const std::string& text, const std::vector<ColumnInfo>& columns, FilterElement* element,
                 std::string* error) {
    // Only the first two commas split, so the value may hold more of them: Name,EQ,a,b gives
    // column Name, operator EQ and value a,b. With fewer than two, second is npos and the filter
    // is refused.
    size_t first = text.find(',');
    size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) {
        *error = "filter " + text + " is not <column>,<op>,<value>";
        return false;
    }
    std::string column = text.substr(0, first);
    std::string op = text.substr(first + 1, second - first - 1);
    std::string value = text.substr(second + 1);
    const ColumnInfo* info = nullptr;
    // The match is exact, case included; the loop does not stop, so the last of equal names wins.
    for (const ColumnInfo& c : columns) {
        if (columnName(c) == column) info = &c;
    }
    // The length test keeps the copy below, which takes the terminating NUL too, inside
    // columnName.
    if (info == nullptr || column.size() >= sizeof element->columnName) {
        *error = "unknown column " + column;
        return false;
    }
    memset(element, 0, sizeof *element);
    if (!parseOper(op, &element->oper)) {
        *error = "unknown operator " + op + " (EQ NE GE LE LT GT)";
        return false;
    }
    element->code = 0;
    memcpy(element->columnName, column.c_str(), column.size() + 1);
    if (isText(*info)) {
        if (value.size() >= sizeof element->value) {
            *error = "filter value for " + column + " longer than " + std::to_string(sizeof element->value - 1) + " bytes";
            return false;
        }
        element->dataType = YMF_DATA_TEXT;
        element->valueLength = (int)value.size();
        memcpy(element->value, value.c_str(), value.size() + 1);
    } else {
        long long number;
        if (!parseLong(value, &number)) {
            *error = "filter value for " + column + " is not a number: " + value;
            return false;
        }
        int64_t wide = number;
        element->dataType = YMF_DATA_INT32;
        element->valueLength = 4;
        memcpy(element->value, &wide, sizeof wide);
    }
    return true;
}

}  // namespace

// Blanks at either end make no empty word, so a blank line gives an empty list; RunCommand tests
// for that before it reads words[0].
Words splitWords(const std::string& line) {
    Words words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool parseLong(const std::string& text, long long* value) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    // strtoll skips leading white space, hence the test of the first character; in 12x it stops at
    // the x, which is not the NUL. A sign is accepted, so a caller that needs a positive number
    // tests for it.
    if (errno != 0 || end == nullptr || *end != '\0' || isspace((unsigned char)text[0])) return false;
    *value = v;
    return true;
}

TableManager* findTable(const Words& words, std::string* error) {
    if (words.size() < 3) {
        *error = words[0] + " needs <application> <table>";
        return nullptr;
    }
    TableManager* manager = RemoteManager::GetManager()->FindTableManager(words[1].c_str(), words[2].c_str());
    if (manager == nullptr) *error = "unknown table " + words[1] + " " + words[2];
    return manager;
}

// Appends in index order and leaves the columns read before a failure in the vector, so callers
// start with an empty one and ignore it on false.
bool readColumns(qwegn* request, std::vector<ColumnInfo>* columns, std::string* error) {
    unsigned long count = request->NumColumns();
    for (unsigned long c = 0; c < count; c++) {
        ColumnInfo info;
        memset(&info, 0, sizeof info);
        unsigned long rc = request->GetColumnInfo(&info, (int)c);
        if (rc != 0) {
            *error = "column " + std::to_string(c) + " has no information (" + std::to_string(rc) + ")";
            return false;
        }
        info.name[sizeof info.name - 1] = '\0';
        columns->push_back(info);
    }
    return true;
}

bool tableColumns(TableManager* manager, std::vector<ColumnInfo>* columns, std::string* error) {
    RequestDetail detail;
    initDetail(&detail, manager, IntfSampleType_demand);
    ContextInfo context = {0};
    qwegn* probe = manager->CreateQwegn(&detail, &context);
    if (probe == nullptr) {
        *error = std::string("table ") + manager->ApplName() + " " + manager->TableName() + " made no request";
        return false;
    }
    // The result is kept so that the probe is deleted on failure as well.
    bool ok = readColumns(probe, columns, error);
    delete probe;
    return ok;
}

bool parseRequest(const Words& words, bool kindAllowed, int defaultKind, TableManager** manager,
                  RequestDetail* detail, std::string* error) {
    *manager = findTable(words, error);
    if (*manager == nullptr) return false;
    initDetail(detail, *manager, defaultKind);
    std::vector<ColumnInfo> columns;
    bool haveColumns = false;
    // Words 0 to 2 are the command, application and table. The rest may come in any order, and a
    // later kind= replaces an earlier one; where kind= is not allowed it ends as an unknown
    // argument.
    for (size_t i = 3; i < words.size(); i++) {
        const std::string& word = words[i];
        if (kindAllowed && strncasecmp(word.c_str(), "kind=", 5) == 0) {
            std::string kind = word.substr(5);
            if (strcasecmp(kind.c_str(), "demand") == 0) detail->sampleType = IntfSampleType_demand;
            else if (strcasecmp(kind.c_str(), "situation") == 0) detail->sampleType = IntfSampleType_situation;
            else if (strcasecmp(kind.c_str(), "interval") == 0) detail->sampleType = IntfSampleType_interval;
            else {
                *error = "unknown kind " + kind + " (demand, situation, interval)";
                return false;
            }
        } else if (strncasecmp(word.c_str(), "filter=", 7) == 0) {
            if (detail->filterCount >= (int)(sizeof detail->filters / sizeof detail->filters[0])) {
                *error = "more than " + std::to_string(sizeof detail->filters / sizeof detail->filters[0]) + " filters";
                return false;
            }
            // Reading the columns costs a request to the table, so it is done at the first filter
            // and reused for the others.
            if (!haveColumns && !tableColumns(*manager, &columns, error)) return false;
            haveColumns = true;
            if (!parseFilter(word.substr(7), columns, &detail->filters[detail->filterCount], error)) return false;
            // Counted only once parsed, so filterCount never covers a half-filled element.
            detail->filterCount++;
        } else {
            *error = "unknown argument " + word;
            return false;
        }
    }
    // Done after the loop because the kind is final only then: it may come from defaultKind or
    // from a kind= word.
    if (detail->sampleType == IntfSampleType_situation) snprintf(detail->situationName, sizeof detail->situationName, "ymfctl");
    return true;
}

// A third word is only admitted here, not parsed; that is left to the caller. Zero and negative
// ids get the bad id line, and *id is written only on success.
bool parseId(const Words& words, size_t maxWords, long* id, std::string* reply) {
    long long value;
    if (words.size() < 2 || words.size() > maxWords) {
        replyError(reply, words[0] + (maxWords == 2 ? " needs <id>" : " needs <id> [wait-ms]"));
        return false;
    }
    if (!parseLong(words[1], &value) || value <= 0) {
        replyError(reply, "bad id " + words[1]);
        return false;
    }
    *id = (long)value;
    return true;
}

}  // namespace ymf
