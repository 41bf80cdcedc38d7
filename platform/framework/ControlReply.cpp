// The lines of a control command's reply (ControlReply.h).
#include "platform/framework/ControlReply.h"

#include "platform/framework/RowFields.h"
#include "process/ShellText.h"

namespace ymf {

// Builds reply lines by appending to the caller's string. Fields and error messages are made
// printable first and the separating tabs and closing newline are added raw after them. Rows go
// through a RowPrinter instead and may leave early through SendReply, so with a session reply need
// not hold the whole answer.
void appendPrintable(std::string* out, const std::string& text) {
    ShellText::appendPrintable(out, text.data(), text.size());
}

void addLine(std::string* reply, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); i++) {
        if (i > 0) reply->push_back('\t');
        appendPrintable(reply, fields[i]);
    }
    reply->push_back('\n');
}

void addText(std::string* reply, const std::string& text) { addLine(reply, std::vector<std::string>{text}); }

bool replyError(std::string* reply, const std::string& message) {
    std::string line = "END ERROR ";
    appendPrintable(&line, message);
    reply->append(line).push_back('\n');
    return false;
}

bool replyOk(std::string* reply, const std::string& summary) {
    // The summary goes out unescaped, so callers pass plain text: "12 rows" gives "END OK 12
    // rows".
    reply->append(summary.empty() ? "END OK\n" : "END OK " + summary + "\n");
    return false;
}

// The size is tested after the row is added, so reply can pass kReplyChunk by part of a line;
// without a session it just grows.
void appendRow(Session* session, std::string* reply, const RowPrinter& printer, const char* row, size_t rowSize) {
    printer.append(reply, row, rowSize);
    if (session != nullptr && reply->size() >= kReplyChunk) SendReply(session, reply);
}

void appendHeader(std::string* reply, const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> names;
    for (const ColumnInfo& c : columns) names.push_back(columnName(c));
    addLine(reply, names);
}

void appendRows(Session* session, std::string* reply, const std::vector<ColumnInfo>& columns,
                const std::vector<std::string>& rows) {
    appendHeader(reply, columns);
    RowPrinter printer(columns);
    for (const std::string& row : rows) appendRow(session, reply, printer, row.data(), row.size());
}

}  // namespace ymf
