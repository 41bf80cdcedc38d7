// Reader of the per-instance configuration files: see cfu.h for where they
// live and what they hold.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "platform/config/cfu.h"
#include "process/OwnFile.h"
#ifndef _WIN32
#include "process/PathWalk.h"
#endif
#include "process/ShellText.h"

namespace CFU {

namespace {

const off_t kMaxFileSize = 16 * 1024 * 1024;
// Directory separators (the native one first), and what a product code or instance name must not
// hold so that it cannot point outside the directory (on Windows also drive
// letters and file streams).
#ifdef _WIN32
const char kSeparators[] = "\\/";
const char kRefusedInName[] = "/\\:";
#else
const char kSeparators[] = "/";
const char kRefusedInName[] = "/";
#endif

// The mark of an enciphered value: the file holding one guards a secret.
const char kEncipheredMarker[] = "{AES256:keyfile:a}";

enum ReadResult { READ_OK, READ_MISSING, READ_FAILED, READ_REFUSED };

// Who besides its owner may get at a file that was read.
struct Access {
    unsigned mode = 0;
    bool acl = false;  // an access ACL, whose mask the group bits show
};

// Reads a whole regular file of at most kMaxFileSize bytes into text, its
// mode into *access. Its entries become the environment of what the agent
// starts as root, so only a file that no other user could have written or
// replaced is read: one that passes the owner rule (the working directory
// may be a shared one). Why it was not read goes to *why.
ReadResult readFile(const std::string& path, std::string& text, Access* access, std::string* why) {
    TLG1_BLOCK("CFU::readFile");
    std::string reason;
    int fd = OwnFile::openTrusted(path, &reason);
    if (fd < 0) {
        int error = errno;
        std::string refusal = strictModesRefusal(reason);
        struct stat there;
        // A directory others may write refuses the file only when there is one.
        if (!refusal.empty() && stat(path.c_str(), &there) == 0) {
            TLG1_TRACE(TLG1_ERROR, "Refusing to read configuration file %s: %s\n", path.c_str(), reason.c_str());
            *why = refusal;
            return READ_REFUSED;
        }
        if (error == ENOENT || !refusal.empty()) {
            *why = strerror(ENOENT);
            return READ_MISSING;
        }
        TLG1_TRACE(TLG1_ERROR, "Refusing to read configuration file %s: %s\n", path.c_str(), reason.c_str());
        *why = reason;
        return READ_FAILED;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        TLG1_TRACE(TLG1_ERROR, "Configuration file %s is not a regular file of at most %ld bytes\n", path.c_str(),
                   (long)kMaxFileSize);
        *why = "not a regular file of at most " + std::to_string((long)kMaxFileSize) + " bytes";
        close(fd);
        return READ_FAILED;
    }
    access->mode = (unsigned)st.st_mode;
#ifndef _WIN32
    access->acl = PathWalk::hasAcl(fd);
#endif
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = strerror(errno);
            TLG1_TRACE(TLG1_ERROR, "Error reading configuration file %s: %s\n", path.c_str(), why->c_str());
            close(fd);
            return READ_FAILED;
        }
        if (n == 0) break;
        // The file may grow while it is read: the bound holds for what is read.
        if ((off_t)(text.size() + n) > kMaxFileSize) {
            TLG1_TRACE(TLG1_ERROR, "Configuration file %s grew beyond %ld bytes\n", path.c_str(), (long)kMaxFileSize);
            *why = "it grew beyond " + std::to_string((long)kMaxFileSize) + " bytes";
            close(fd);
            return READ_FAILED;
        }
        text.append(buffer, n);
    }
    close(fd);
    return READ_OK;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) b++;
    while (e > b && isBlank(s[e - 1])) e--;
    return s.substr(b, e - b);
}

// What a file holds that others must not read.
struct Secrets {
    bool enciphered = false;         // a value "{AES256:keyfile:a}..."
    std::vector<std::string> clear;  // names of secrets written in clear
};

// Fills instance from the file's text; bad lines are traced and skipped.
Secrets parseText(const std::string& path, const std::string& text, InstanceConfig* instance) {
    TLG1_BLOCK("CFU::parseText");
    ConfigSection* section = nullptr;
    Secrets secrets;
    size_t pos = 0;
    int lineNumber = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        lineNumber++;
        if (!line.empty() && line.back() == '\r') line.pop_back();

        std::string trimmed = trimBlanks(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;

        if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() > 2) {
            std::string inner = trimmed.substr(1, trimmed.size() - 2);
            size_t colon = inner.find(':');
            std::string name = colon == std::string::npos ? inner : inner.substr(0, colon);
            std::string id = colon == std::string::npos ? std::string() : inner.substr(colon + 1);
            if (!name.empty()) {
                section = instance->addSection(String(name.c_str(), name.size()), String(id.c_str(), id.size()));
                continue;
            }
        } else {
            size_t eq = line.find('=');
            if (eq != std::string::npos && section != nullptr) {
                std::string key = trimBlanks(line.substr(0, eq));
                bool keyOk = !key.empty() && key.find_first_of(" \t") == std::string::npos;
                if (keyOk) {
                    std::string value = trimBlanks(line.substr(eq + 1));
                    if (value.compare(0, sizeof kEncipheredMarker - 1, kEncipheredMarker) == 0)
                        secrets.enciphered = true;
                    else if (!value.empty() && ShellText::isSecretName(key))
                        secrets.clear.push_back(key);
                    section->setEntry(String(key.c_str(), key.size()), String(value.c_str(), value.size()));
                    continue;
                }
            }
        }
        TLG1_TRACE(TLG1_ERROR, "%s:%d: line skipped: not a comment, [section] or KEY=value entry of a section\n",
                   path.c_str(), lineNumber);
    }
    return secrets;
}

// Whether a file of mode that holds an enciphered value or a secret in clear
// keeps it from other users (UNIX; Windows has no such modes). When not, the
// file is refused as an unprotected key file is (platform/crypto), said
// where the operator who starts the agent looks: the ciphertext with a key
// file others can read, or the secret itself, gives it away.
bool keepsSecrets(const std::string& path, const Access& access, const Secrets& secrets) {
#ifdef _WIN32
    (void)path;
    (void)access;
    (void)secrets;
    return true;
#else
    TLG1_BLOCK("CFU::keepsSecrets");
    if ((!secrets.enciphered && secrets.clear.empty()) || (access.mode & 077) == 0) return true;
    std::string refusal = "Refusing to read configuration file " + path + ": it holds " +
                          (secrets.enciphered ? "enciphered values" : "a password (" + secrets.clear[0] + ")") +
                          " and is " + PathWalk::exposure(access.mode, access.acl) + "; chmod 600 " + path;
    fprintf(stderr, "%s\n", refusal.c_str());
    TLG1_ALWAYS("%s\n", refusal.c_str());
    return false;
#endif
}

// A secret in clear works, but lies in the file for whoever reads it as root
// (a backup, a copy): said once per name, with how to encipher it.
void tellClearSecrets(const std::string& path, const Secrets& secrets) {
    TLG1_BLOCK("CFU::tellClearSecrets");
    static std::set<std::string> told;  // only the start-up thread reads configurations
    for (const std::string& name : secrets.clear) {
        if (!told.insert(name).second) continue;
        std::string notice = name + " in " + path +
                             " is not enciphered: encipher it with the key file YMF_KEYFILE names "
                             "(operator's guide, \"Enciphering a password\") and write it as " +
                             name + " = {AES256:keyfile:a}...";
        fprintf(stderr, "%s\n", notice.c_str());
        TLG1_ALWAYS("%s\n", notice.c_str());
    }
}

}  // namespace

std::string strictModesRefusal(const std::string& why) {
    static const std::string writable = " is writable by its group or others";
    static const std::string owned = " is owned by uid ";
    size_t at = why.rfind(writable);
    if (at != std::string::npos && at > 0) {
        std::string what = why.substr(0, at);
        return "Refusing " + what + ": " + why.substr(at + 4) + "; chmod go-w " + what;
    }
    at = why.rfind(owned);
    if (at != std::string::npos && at > 0)
        return "Refusing " + why.substr(0, at) + ": owned by uid " + why.substr(at + owned.size()) +
               ", neither root nor the agent's user";
    return std::string();
}

bool ConfigParser::parseConfig(const char* productCode, const char* instanceName, AgentConfig* config) {
    TLG1_ENTER("CFU::ConfigParser::parseConfig");
    if (config == nullptr || productCode == nullptr || productCode[0] == '\0') return false;
    if (instanceName == nullptr) instanceName = "";
    if (strpbrk(productCode, kRefusedInName) != nullptr || strpbrk(instanceName, kRefusedInName) != nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Refusing product code or instance name with one of \"%s\": %s, %s\n",
                   kRefusedInName, productCode, instanceName);
        return false;
    }

    const char* dirSetting = UTL1_GetEnv("YMF_CONFIG_DIR", nullptr);
    std::string dir = dirSetting != nullptr && dirSetting[0] != '\0' ? dirSetting : "config";
    if (strchr(kSeparators, dir.back()) == nullptr) dir += kSeparators[0];

    std::string text;
    std::string path;
    std::string tried;
    std::string why;
    Access access;
    ReadResult result = READ_MISSING;
    if (instanceName[0] != '\0') {
        path = dir + productCode + "_" + instanceName + ".cfg";
        tried = path + " (nor ";
        result = readFile(path, text, &access, &why);
    }
    if (result == READ_MISSING) {
        path = dir + productCode + ".cfg";
        tried += path + (tried.empty() ? "" : ")");
        result = readFile(path, text, &access, &why);
    }
    if (result == READ_MISSING) {
        TLG1_TRACE(TLG1_DETAIL, "No configuration file for product %s, instance %s in %s\n", productCode,
                   instanceName, dir.c_str());
        config->setFailure("Cannot read the instance configuration file " + tried + ": " + why, false);
        return false;
    }
    if (result == READ_REFUSED) config->setFailure(why, true);
    if (result == READ_FAILED)
        config->setFailure("Cannot read the instance configuration file " + path + ": " + why, false);
    if (result != READ_OK) return false;

    std::unique_ptr<InstanceConfig> instance = std::make_unique<InstanceConfig>(String(instanceName));
    Secrets secrets = parseText(path, text, instance.get());
    if (!keepsSecrets(path, access, secrets)) return false;
    tellClearSecrets(path, secrets);
    config->addInstance(std::move(instance));
    TLG1_TRACE(TLG1_DETAIL, "Read configuration file %s\n", path.c_str());
    return true;
}

}  // namespace CFU
