// CIMXMLHandler: reads one CIM-XML text (an EnumerateInstances answer, the
// answer to a CreateInstance or DeleteInstance, an exported indication) and
// yields
//   - one row per INSTANCE, filled with the values of the configured metrics
//     (looked up by their metricName among the instance's properties);
//   - the object path of the last INSTANCENAME, as class.key="value",...;
//   - the code and description of a CIM ERROR.
// Every other element is passed over. Values are copied as they are read,
// so nothing points into the parsed text once the parse is done.
//
// parse also tells what the text is as a whole: the parser alone does not
// (it reports several roots, passes over text after the last tag, and a
// text without any tag is no error to it), and a peer's answer or export
// request is used only when it is one well-formed CIM-XML message of the
// expected kind.
//
// One handler serves one parse, on one thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/XMLHandler.h"

class ListCursor;
class ResultInstance;

class CIMXMLHandler : public XMLHandler {
public:
    // cursor walks the metrics that make a row's columns (borrowed; null for
    // answers that hold no instance); expectedCount is each row's value count.
    CIMXMLHandler(ListCursor* cursor, int expectedCount);
    // Deletes the rows nobody took.
    ~CIMXMLHandler() override;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    void characters(const char* text) override;
    void fatalError(const char* message) override;
    using XMLHandler::fatalError;

    // Parses text, written in place, into this handler. True when it is one
    // well-formed XML document: no parse error, one root element, no text
    // outside it. Rows completed before an error stay in the results.
    bool parse(char* text);
    // After parse: one well-formed document whose root is CIM.
    bool isCimMessage() const { return wellFormed_ && rootIsCim_; }
    // ... holding an intrinsic method's response (MESSAGE/SIMPLERSP/IMETHODRESPONSE).
    bool isMethodResponse() const { return isCimMessage() && methodResponse_; }
    // ... that is a whole ExportIndication request: its only INSTANCE is the
    // NewIndication parameter of MESSAGE/SIMPLEEXPREQ/EXPMETHODCALL.
    bool isExportIndication() const { return isCimMessage() && exportInstances_ == 1 && instances_ == 1; }

    // The rows made, in document order; the caller takes them (and frees them).
    std::vector<ResultInstance*> takeResults();
    int getResultCount() const { return (int)results_.size(); }
    const std::string& getInstanceName() const { return instanceName_; }
    int getErrorCode() const { return errorCode_; }
    const std::string& getErrorDescription() const { return errorDescription_; }

    // A CIM datetime (yyyymmddhhmmss.mmmmmmsutc) as the agent's 16-character
    // timestamp CYYMMDDHHMMSS000; other texts (intervals, short or
    // non-numeric values) are returned unchanged.
    static std::string toTimestamp(const std::string& datetime);

private:
    enum State { kOutside = 0, kInstanceName = 1, kInstance = 2 };
    enum Tag { kNoTag, kKeyValue, kValue };
    // The open elements that place a message's parts; kOther for the rest.
    enum Frame : unsigned char {
        kOther, kCim, kMessage, kSimpleRsp, kMethodResponse, kSimpleExpReq, kExportCall, kNewIndication
    };

    void endInstance();
    // Which frame tag opens inside the innermost open one.
    Frame frameOf(const char* tag, HashMap* attributes) const;

    std::string instanceName_;
    int keyBindingCount_;
    Tag currentTag_;
    State state_;
    std::string currentName_;
    std::unordered_map<std::string, std::string> values_;  // property -> value text
    std::unordered_map<std::string, std::string> types_;   // property or key -> CIM type
    ListCursor* cursor_;
    std::vector<ResultInstance*> results_;
    int expectedCount_;
    std::string errorDescription_;
    int errorCode_;
    std::string currentType_;
    bool hasType_;

    // The document's shape.
    std::vector<Frame> open_;
    int roots_;
    bool rootIsCim_;
    bool strayText_;       // text other than blanks outside the root
    bool methodResponse_;
    int instances_;        // INSTANCE elements anywhere
    int exportInstances_;  // INSTANCE elements where an exported indication stands
    bool wellFormed_;
};
