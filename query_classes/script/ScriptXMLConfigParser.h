// ScriptXMLConfigParser: the script element, one table whose rows come from
// a shell command's output (ShellQueryClass), with its metric columns.
//
//   <script app="APPL" ag="Group" name="status-table name" command="shell command line"
//           separator="characters" [utf8_input="true"]>
//     <metric name="Column" metricName="Column" .../>
//   </script>
//
// The class joins the query-class list at the end tag. A script element
// without app, ag, command, separator or name is left out, with its
// metrics, and an error in the trace.
#pragma once

#include "agent/XMLConfigParser.h"

class ShellQueryClass;

class ScriptXMLConfigParser : public XMLConfigParser {
public:
    ScriptXMLConfigParser();
    // A class left unfinished is deleted.
    ~ScriptXMLConfigParser() override;
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    ShellQueryClass* current_;  // being built; owned until its end tag
};
