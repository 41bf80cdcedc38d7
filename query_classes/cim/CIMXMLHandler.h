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

    void endInstance();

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
};
