// Metafile: the reader of the text that tells the provider which log files
// to follow and how their lines become records (the format is in README.md).
//
// The reader checks everything a table needs before a file is touched, so a
// metafile is loaded whole or not at all; every refusal names the line or
// the table and what is wrong with it.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dvrh/LineRule.h"

namespace dvrh {

struct TableSpec {
    enum class Start { End, Beginning };

    std::string name;         // the table (the client's attribute group)
    int line = 0;             // metafile line of its "table" keyword
    std::string file;         // a path, or a glob(7) pattern
    std::string description;  // passed with every record; defaults to file
    Start start = Start::End;
    size_t lineLimit = kDefaultLineLimit;
    std::unique_ptr<LineRule> rule;

    static const size_t kDefaultLineLimit = 16384;
    static const size_t kMinLineLimit = 16;
    static const size_t kMaxLineLimit = 1u << 20;
};

struct Metafile {
    long pollMs = kDefaultPollMs;
    std::vector<TableSpec> tables;

    static const long kDefaultPollMs = 1000;
    static const long kMinPollMs = 10;
    static const long kMaxPollMs = 3600 * 1000;
};

// Reads text into *out. False with *error set (and *out unspecified) when
// the text is malformed.
bool parseMetafile(const std::string& text, Metafile* out, std::string* error);

}  // namespace dvrh
