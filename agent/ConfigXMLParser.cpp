// The configuration file dispatcher and its reader: see ConfigXMLParser.h.
#include "agent/ConfigXMLParser.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Parser.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "platform/baseservices/zvw_file.h"

namespace {

// Far above any real configuration; keeps a wrong path (a device, a huge
// log) from being read into memory.
const off_t kMaxConfigFile = 64 * 1024 * 1024;

// The file being parsed, for the reason a malformed document gives.
const char* parsedPath = "";

}  // namespace

void ConfigXMLParser::startElement(const char* name, HashMap* attributes) {
    if (current_ != nullptr) {
        current_->startElement(name, attributes);
        return;
    }
    if (xmlConfigParsers == nullptr) return;
    XMLConfigParser* parser = (XMLConfigParser*)xmlConfigParsers->get(name);
    if (parser == nullptr) return;
    current_ = parser;
    currentName_ = name;
    parser->startElement(name, attributes);
}

void ConfigXMLParser::endElement(const char* name) {
    if (current_ == nullptr) return;
    current_->endElement(name);
    if (strcmp(name, currentName_) == 0) {
        current_ = nullptr;
        currentName_ = nullptr;
    }
}

void ConfigXMLParser::characters(const char* text) {
    if (current_ != nullptr) current_->characters(text);
}

void ConfigXMLParser::fatalError(const char* message) {
    TLG1_BLOCK("ConfigXMLParser::fatalError");
    TLG1_ALWAYS("Fatal XML error: %s\n", message);
    noteConfigurationFailure("the configuration file %s is not well-formed XML: %s", parsedPath, message);
    configurationFatalExit(-1);
}

bool initFromFile(const char* path) {
    TLG1_ENTER("initFromFile");
    int fd = path != nullptr ? open(path, O_RDONLY | ZVW_O_PRIVATE) : -1;
    if (fd < 0) {
        int error = path != nullptr ? errno : ENOENT;
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s\n", path != nullptr ? path : "(null)");
        noteConfigurationFailure("cannot open the configuration file %s: %s", path != nullptr ? path : "(null)",
                                 strerror(error));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigFile) {
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s: not a regular file of at most %ld bytes\n", path,
                   (long)kMaxConfigFile);
        noteConfigurationFailure("the configuration file %s is not a regular file of at most %ld bytes", path,
                                 (long)kMaxConfigFile);
        close(fd);
        return false;
    }

    XDP::String document((int)st.st_size);
    char* text = document.getText();
    if (text == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s: no memory for %ld bytes\n", path, (long)st.st_size);
        noteConfigurationFailure("no memory to read the configuration file %s (%ld bytes)", path, (long)st.st_size);
        close(fd);
        return false;
    }
    // Reads until the size stat gave, or an earlier end if the file shrank.
    off_t got = 0;
    while (got < st.st_size) {
        ssize_t n = read(fd, text + got, (size_t)(st.st_size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            TLG1_TRACE(TLG1_ERROR, "Error reading file %s: %s\n", path, strerror(error));
            noteConfigurationFailure("cannot read the configuration file %s: %s", path, strerror(error));
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    close(fd);
    text[got] = '\0';

    ConfigXMLParser dispatcher;
    Parser parser(&dispatcher);
    parsedPath = path;
    parser.parse(text);
    parsedPath = "";
    return true;
}
