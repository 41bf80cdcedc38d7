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

#include "query_classes/QueryClassXMLConfigParser.h"
#include "query_classes/script/ShellQueryClass.h"

class ScriptXMLConfigParser : public QueryClassXMLConfigParser<ShellQueryClass> {
public:
    ScriptXMLConfigParser();

private:
    ShellQueryClass* makeQueryClass(HashMap* attributes) override;
};
