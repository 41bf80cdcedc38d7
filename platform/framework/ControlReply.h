// The lines of a control command's reply: tab-separated fields shown
// printable, and the one "END OK ..." or "END ERROR <message>" line that
// ends every reply. Rows print through RowPrinter.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "platform/framework/RowPrinter.h"
#include "platform/framework/Session.h"
#include "platform/framework/ymf.h"

namespace ymf {

// A reply this large goes to the client before the next row is added, so a
// large sample is never held as text all at once.
const size_t kReplyChunk = 64 * 1024;

// Appends text with control characters shown as \xHH, so that no value can
// break a reply line or forge an END line.
void appendPrintable(std::string* out, const std::string& text);

// One reply line of tab-separated fields, each shown printable.
void addLine(std::string* reply, const std::vector<std::string>& fields);
// One reply line of one field.
void addText(std::string* reply, const std::string& text);

// The last line of a reply. Both return false, what a command returns when
// the framework goes on.
bool replyError(std::string* reply, const std::string& message);
bool replyOk(std::string* reply, const std::string& summary = "");

// The line of one row. With a session, the text is sent in chunks as it
// grows.
void appendRow(Session* session, std::string* reply, const RowPrinter& printer, const char* row, size_t rowSize);
// The header line of the column names.
void appendHeader(std::string* reply, const std::vector<ColumnInfo>& columns);
// The header line of the column names, then a line per row.
void appendRows(Session* session, std::string* reply, const std::vector<ColumnInfo>& columns,
                const std::vector<std::string>& rows);

}  // namespace ymf
