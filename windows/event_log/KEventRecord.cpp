// KEventRecord: see KEventRecord.h.
#include "windows/event_log/KEventRecord.h"

#include <stdexcept>

#include "platform/baseservices/zvw.h"

namespace {

// Ends with a backslash because FindResourceFiles appends the log name to it directly.
const WideText kLogKeys = u"System\\CurrentControlSet\\Services\\EventLog\\";

// The default templates of a record of this computer and of another; they
// differ in one word, as they always have.
const WideText kLocalDefault =
    u"The description for Event ID ( %1 ) in Source ( %2 ) could not be found. In contains the following insertion "
    u"string(s): ";
const WideText kRemoteDefault =
    u"The description for Event ID ( %1 ) in Source ( %2 ) could not be found. It contains the following insertion "
    u"string(s): ";

}  // namespace

// Both references are kept, not copied. When FindResourceFiles raises for a missing log key, the
// destructor does not run; that is harmless there because the key is checked before the first
// module is loaded.
KEventRecord::KEventRecord(const WideText& logName, const EventRecord& record, EventMessageFiles& files)
    : record(record), files(files) {
    FindResourceFiles(logName);
}

KEventRecord::~KEventRecord() {
    // Only the category and parameter slots can hold a module. Event message files are loaded and
    // unloaded within FormatMessageFromDLL.
    if (categoryMessageFile.module != nullptr) files.unload(categoryMessageFile.module);
    if (parameterMessageFile.module != nullptr) files.unload(parameterMessageFile.module);
}

void KEventRecord::FindResourceFiles(const WideText& logName) {
    const WideText logKey = kLogKeys + logName;
    if (!files.keyExists(logKey)) throw std::runtime_error("RegOpenKeyEx");
    WideText primaryModule;
    bool hasPrimary = files.readValue(logKey, u"PrimaryModule", primaryModule);
    const WideText sourceKey = logKey + u"\\" + record.sourceName;
    const WideText primaryKey = logKey + u"\\" + primaryModule;

    // The event message value stays text because it may list several files, which
    // FormatMessageFromDLL loads one at a time. The other two values are loaded here as single
    // file names.
    struct {
        Slot* slot;
        const char16_t* name;
        bool load;
    } slots[] = {{&eventMessageFile, u"EventMessageFile", false},
                 {&categoryMessageFile, u"CategoryMessageFile", true},
                 {&parameterMessageFile, u"ParameterMessageFile", true}};
    for (auto& s : slots) {
        WideText value;
        bool read = files.readValue(sourceKey, s.name, value);
        // The fallback works per value: a source with its own EventMessageFile but no
        // ParameterMessageFile takes just the latter from the primary module's key.
        if (!read && hasPrimary) read = files.readValue(primaryKey, s.name, value);
        if (!read) continue;
        s.slot->text = value;
        s.slot->found = true;
        // A failed load leaves found true and module null, so users of a slot test the module as
        // well.
        if (s.load) s.slot->module = files.load(value);
    }
}

// A file that does not load, or that lacks the message, passes the search on to the next one in
// the list.
bool KEventRecord::FormatMessageFromDLL(const WideText& fileList, uint32_t messageId, WideText& text) {
    for (const WideText& file : splitMessageFileList(fileList)) {
        EventMessageFiles::Module module = files.load(file);
        if (module == nullptr) continue;
        bool found = files.message(module, messageId, text);
        // Comes before the test of found so that the module is released on both outcomes.
        files.unload(module);
        if (found) return true;
    }
    return false;
}

bool KEventRecord::ModifyParameter(const WideText& text, WideText& result) {
    if (!parameterMessageFile.found || parameterMessageFile.module == nullptr) return false;
    EventMessageFiles::Module module = parameterMessageFile.module;
    // Callers use result only after true; on false they go on with the text they already had.
    return replaceParameterReferences(
        text, [this, module](uint32_t number, WideText& parameter) { return files.message(module, number, parameter); },
        result);
}

void KEventRecord::DefaultText(WideText& message) {
    const bool local = record.computerName == files.computerName();
    // Shows the low 16 bits of the identifier: 0xC0000007 appears as 7. DisplayRecord looks the
    // template up by the full 32-bit value.
    std::vector<WideText> arguments = {wideDecimal(record.header.EventID & 0xFFFF), record.sourceName};
    message += substituteInsertionStrings(local ? kLocalDefault : kRemoteDefault, arguments);
    // The size is tested before each string, so the last one added may pass the limit; the final
    // resize cuts that excess.
    for (size_t i = 0; i < record.insertionStrings.size() && message.size() < EVENT_TEXT_LIMIT; i++) {
        if (i > 0) message += u", ";
        message += record.insertionStrings[i];
    }
    message += u".";
    if (message.size() > EVENT_TEXT_LIMIT) message.resize(EVENT_TEXT_LIMIT);
}

void KEventRecord::DisplayRecord(WideText& message, WideText& category) {
    TLG1_ENTER("KEventRecord::DisplayRecord");
    const uint32_t categoryNumber = record.header.EventCategory;
    if (categoryMessageFile.found && categoryMessageFile.module != nullptr) {
        // Category 0 is looked up too, as a file may hold a text for it. Failing that, 0 gives
        // "None" and 5 gives "(5) Not found"; without a loaded file, 5 gives "(5)".
        if (!files.message(categoryMessageFile.module, categoryNumber, category)) {
            if (categoryNumber != 0) {
                category = u"(" + wideDecimal(categoryNumber) + u") Not found";
                TLG1_TRACE(TLG1_ERROR, "Category %u (%#.08x) not found in %s\n", categoryNumber, categoryNumber,
                           toUtf8(categoryMessageFile.text).c_str());
            } else {
                category = u"None";
            }
        }
    } else {
        category = categoryNumber != 0 ? u"(" + wideDecimal(categoryNumber) + u")" : WideText(u"None");
    }

    WideText text;
    WideText templateText;
    if (!FormatMessageFromDLL(eventMessageFile.text, record.header.EventID, templateText)) {
        text = u"Not located in " + eventMessageFile.text + u".  ";
        DefaultText(text);
    } else if (record.header.NumStrings > 0) {
        WideText replaced;
        // Has to come before substitution, which would turn the template's own "%%" into "%" and
        // so destroy its parameter references.
        if (ModifyParameter(templateText, replaced)) templateText = replaced;
        text = substituteInsertionStrings(templateText, record.insertionStrings);
        // The second pass serves references brought in by the insertion strings: "Reason: %1" with
        // the string "%%1053" becomes "Reason: %%1053", and only now can 1053 be looked up.
        if (ModifyParameter(text, replaced)) text = replaced;
    } else {
        text = templateText;
    }
    if (!text.empty()) message = text;
    for (char16_t& c : message) {
        if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    }
}
