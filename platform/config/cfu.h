// CFU: reader of the framework's per-instance configuration.
//
// The agent asks for the configuration of one product code and instance name
// and walks the result: one instance, an ordered list of sections, each with a
// name, an ID (possibly empty) and ordered named entries with text values.
//
// Where the files live:
//   - the directory named by YMF_CONFIG_DIR (read through UTL1_GetEnv), or
//     "config" under the working directory when that is unset or empty;
//   - "<productCode>_<instanceName>.cfg" in it, or, when that file does not
//     exist (or the instance name is empty), "<productCode>.cfg".
//   A product code or instance name holding '/' (on Windows also '\\' or ':')
//   is refused, so a name from the command line cannot point outside the
//   directory.
//
// File format (one item per line; "\n" or "\r\n" line ends):
//   # comment            a line whose first non-blank byte is '#'
//                        (blank lines are skipped too)
//   [NAME]               starts a section without ID
//   [NAME:ID]            starts a section with ID (split at the first ':')
//   KEY=value            an entry of the current section; the key is the text
//                        before the first '=', the value everything after it,
//                        each without surrounding blanks (spaces and tabs:
//                        "KEY = value" is the value "value"). A repeated key
//                        replaces the value.
//   Any other line (also an entry before the first section, an empty key or a
//   key holding blanks) is skipped with an error trace naming the file and
//   the line number; its content is not traced, since it may hold a secret.
//
// Bounds: only regular files of at most 16 MB are read.
//
// Trust: the entries end up in the environment of what the agent starts as
// root, so a file is read only when it passes the owner rule
// (OwnFile::openTrusted: owned by root or the agent's user, writable by no
// one else, in directories no one else can write unless sticky); another
// file is refused with an error trace naming it and why, and nothing is read.
// A file that another user owns, or that others may write, or one in a
// directory they may (strict modes), is refused with "Refusing <path>:
// writable by its group or others: ...; chmod go-w <path>" (the directory's path when it is a
// directory) and the caller does not start on it (AgentConfig::refused).
// A file that holds an enciphered value ("{AES256:keyfile:a}...") or a
// secret (a password, ShellText::isSecretName) in clear is read (UNIX) only
// when neither group nor others may read it: otherwise it is refused, also
// on standard error, where the operator who starts the agent looks. A
// secret in clear in a file that keeps it is taken, and said once on
// standard error and in the trace, with how to encipher it.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

namespace CFU {

// Text of the configuration library: a byte string with a NUL after it.
class String {
public:
    static constexpr size_t npos = (size_t)-1;

    String() = default;
    // A copy of text; null gives the empty string.
    String(const char* text);  // NOLINT: implicit on purpose, like a C string
    // The first n bytes of text (which must hold them).
    String(const char* text, size_t n);

    // Appends text (null is ignored) or another string. Returns *this.
    String& append(const char* text);
    String& append(const String& other);

    size_t length() const { return text_.size(); }
    size_t size() const { return text_.size(); }
    // Position of the first occurrence of text at or after from, or npos.
    size_t find(const char* text, size_t from = 0) const;
    // The NUL-terminated text, valid until the next change.
    const char* c_str() const { return text_.c_str(); }

    bool operator==(const String& other) const { return text_ == other.text_; }

private:
    std::string text_;
};

// One section: a name, an ID (empty when the section has none) and entries
// in the order the file gives them.
class ConfigSection {
public:
    ConfigSection(const String& name, const String& id);

    const String& getName() const { return name_; }
    const String& getID() const { return id_; }
    // Entry names in file order, each once.
    const std::vector<String>& getEntryNames() const { return names_; }
    // Copies the entry's value into value; false (value unchanged) when the
    // section has no entry of that name.
    bool getEntryValue(const String& name, String& value) const;

    // Adds an entry, or replaces the value of an existing one (keeping its place).
    void setEntry(const String& name, const String& value);

private:
    String name_;
    String id_;
    std::vector<String> names_;
    std::vector<String> values_;  // parallel to names_
};

// An ordered list of sections; owns them.
class ConfigBase {
public:
    ConfigBase() = default;
    virtual ~ConfigBase() = default;
    ConfigBase(const ConfigBase&) = delete;
    ConfigBase& operator=(const ConfigBase&) = delete;

    int getNumSections() const { return (int)sections_.size(); }
    // The i-th section (from 0), or null outside 0..getNumSections()-1.
    ConfigSection* getSection(int i) const;

    // Appends a new empty section and returns it (owned by this object).
    ConfigSection* addSection(const String& name, const String& id);

private:
    std::vector<std::unique_ptr<ConfigSection>> sections_;
};

// The configuration of one instance.
class InstanceConfig : public ConfigBase {
public:
    explicit InstanceConfig(const String& name) : name_(name) {}

    const String& getName() const { return name_; }

private:
    String name_;
};

// Every instance read for a product; owns them.
class AgentConfig {
public:
    AgentConfig() = default;
    AgentConfig(const AgentConfig&) = delete;
    AgentConfig& operator=(const AgentConfig&) = delete;

    // Instance names in the order they were added.
    const std::vector<String>& getInstanceNames() const { return names_; }
    // The instance of that name (owned by this object), or null.
    InstanceConfig* getInstance(const String& name) const;

    // Adds an instance, replacing one of the same name. Returns it.
    InstanceConfig* addInstance(std::unique_ptr<InstanceConfig> instance);

    // Why parseConfig into this object read nothing, for the operator: the
    // file(s) and the reason; empty when it read a file or has said why
    // itself. refused(): the file fails the strict modes (others may change
    // it or a directory above it), and the agent does not start on it.
    const std::string& failure() const { return failure_; }
    bool refused() const { return refused_; }
    void setFailure(const std::string& text, bool refused) {
        failure_ = text;
        refused_ = refused;
    }

private:
    std::string failure_;
    bool refused_ = false;
    std::vector<String> names_;
    std::vector<std::unique_ptr<InstanceConfig>> instances_;  // parallel to names_
};

// The refusal of a file whose contents decide what root runs, for why it
// fails the owner rule (OwnFile's reason), in the words of OpenSSH's strict
// modes: "Refusing <x>: writable by its group or others: its group gid 50
// (staff) may write; chmod go-w <x>" or "Refusing <x>: owned by uid N
// (name), neither root nor the agent's user", x the file or the
// directory that fails; empty when why is no such reason (a link, a system
// error).
std::string strictModesRefusal(const std::string& why);

class ConfigParser {
public:
    // Reads the configuration file of productCode and instanceName (see the
    // top of this header) into config as one instance named instanceName.
    // False when no file is found or a file cannot be read; bad lines are
    // skipped and do not fail the call.
    static bool parseConfig(const char* productCode, const char* instanceName, AgentConfig* config);
};

}  // namespace CFU
