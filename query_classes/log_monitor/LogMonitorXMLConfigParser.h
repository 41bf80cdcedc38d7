// LogMonitorXMLConfigParser: the parser of the "log_monitor" element of the
// agent configuration file, which configures a LogMonitorQueryClass:
//   <log_monitor app="A" ag="G" sourceMapAttr="COLUMN" sourceDescMapAttr="COLUMN">
//     <mdl_stream>the provider's metafile, ${NAME} expanded</mdl_stream>
//     <metric .../> ... (after mdl_stream: the class exists from there on)
//   </log_monitor>
// sourceMapAttr and sourceDescMapAttr are optional. An element without app,
// ag or metafile text makes no class (with an error trace). A class is
// added to the process's query-class list at the element's end tag.
//
// Tests: tests/query_classes/log_monitor/LogMonitorTest.cpp.
#pragma once

#include <string>

#include "agent/XMLConfigParser.h"

class LogMonitorQueryClass;

class LogMonitorXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "log_monitor".
    LogMonitorXMLConfigParser();

    void startElement(const char* name, HashMap* attributes) override;
    void characters(const char* text) override;
    void endElement(const char* name) override;

private:
    void reset();

    bool inElement;
    bool hasApp;
    bool hasAg;
    std::string app;
    std::string ag;
    bool hasSourceMap;
    bool hasSourceDescMap;
    std::string sourceMapAttr;
    std::string sourceDescMapAttr;
    bool inMetafile;
    std::string metafile;          // the text of mdl_stream so far
    LogMonitorQueryClass* current;  // being built; null until mdl_stream has ended
};
