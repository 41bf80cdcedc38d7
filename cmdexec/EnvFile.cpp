#include "cmdexec/EnvFile.h"
#include "cmdexec/SystemCalls.h"

#include "cmdexec/Runtime.h"

#include <stdio.h>
#include <string.h>

#include <vector>

namespace cmdexec {

namespace {

// Larger environment scripts than this are not Siebel's; refuse them whole.
const size_t kMaxScriptSize = 1024 * 1024;
// Bytes that references may add over a whole script. A script that doubles
// a variable on every line would otherwise grow it beyond any memory (A=$A$A).
const size_t kMaxExpansion = kMaxScriptSize;

struct Word {
    std::string text;
    bool separator = false;  // an unquoted ';'
};

// Variables the Siebel owner's script must not set for this process, which
// runs as root. The owner's own commands source the script themselves.
// - What this program writes or reads for its own decisions: whom su runs as
//   and the prefix it runs (SIEBEL_OWNER, UNIX_SOURCING), the answers it
//   judges (RUNNING, RESULT, GRPINFO, ...), the programs and files it names
//   (every XSG_*, STARTSCRIPT), its log, work files and platform.
// - What chooses the programs it and its commands run (PATH, the dynamic
//   loader's LD_* settings, the operator's owner commands SIEBELMgr_*), or
//   what a shell reads and does before a command (IFS, ENV, BASH_ENV,
//   SHELLOPTS).
// - The locale and time zone, which what it starts gets from its caller
//   only (childEnvironment).
const char* const OWN_VARIABLES[] = {
    "SIEBEL_OWNER", "UNIX_SOURCING", "RUNNING", "STILL_RUNNING", "RESULT", "GRPINFO", "SIEBPROCS", "STARTSCRIPT",
    "SENTINEL_RUNNING", "GATEWAY", "SERVERS", "OFS", "HOME", "WEXLOG", "WEXTEMP", "WEXTEMPFILE", "INST_DIR",
    "PRODDIR", "TASKLOGNAME", "QUILLANHOME", "QUILLAN_HOME", "VRN_BINARCH", "OS", "PWD", "TMPDIR", "PATH", "IFS",
    "ENV", "BASH_ENV", "SHELLOPTS", "LANG", "TZ",
};
const char* const OWN_PREFIXES[] = {"XSG_", "SIEBELMgr_", "LD_", "LC_"};

bool keptFromScript(const std::string& name) {
    for (const char* own : OWN_VARIABLES)
        if (name == own) return true;
    for (const char* prefix : OWN_PREFIXES)
        if (name.compare(0, strlen(prefix), prefix) == 0) return true;
    return false;
}

bool isNameStart(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Splits one line into words: blanks and ';' separate, quotes group (and are
// kept), '#' at the start of a word ends the line, ${NAME} and $NAME expand
// while *budget lasts (then they expand to nothing).
std::vector<Word> splitLine(const std::string& line, const EnvFileHooks& hooks, size_t* budget) {
    std::vector<Word> words;
    std::string current;
    bool inWord = false;
    char quote = 0;
    auto endWord = [&]() {
        if (inWord) words.push_back({current, false});
        current.clear();
        inWord = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (!quote) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                endWord();
                continue;
            }
            if (c == ';') {
                endWord();
                words.push_back({";", true});
                continue;
            }
            if (c == '#' && !inWord) break;
        }
        inWord = true;
        if (c == '"' || c == '\'') {
            if (!quote)
                quote = c;
            else if (quote == c)
                quote = 0;
            current += c;
            continue;
        }
        if (c == '$' && i + 1 < line.size()) {
            std::string name;
            size_t j = i + 1;
            if (line[j] == '{') {
                size_t close = line.find('}', j + 1);
                if (close == std::string::npos) {
                    current += c;  // no closing brace: a plain dollar sign
                    continue;
                }
                name = line.substr(j + 1, close - j - 1);
                i = close;
            } else if (isNameStart(line[j])) {
                while (j < line.size() && isNameChar(line[j])) name += line[j++];
                i = j - 1;
            } else {
                current += c;
                continue;
            }
            if (*budget == 0) continue;
            std::optional<std::string> value = hooks.get(name);
            if (!value) continue;
            if (value->size() > *budget) {
                dprintf("ERROR references expand to more than %d bytes; ${%s} and later ones are left empty",
                        {(int)kMaxExpansion, name});
                *budget = 0;
                continue;
            }
            *budget -= value->size();
            current += *value;
            continue;
        }
        current += c;
    }
    endWord();
    return words;
}

std::string unquote(const std::string& text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// 1 true, 0 false, -1 for an operator we do not know (neither branch runs).
int evaluate(const std::string& left, const std::string& op, const std::string& right) {
    int cmp = strcmp(unquote(left).c_str(), unquote(right).c_str());
    if (op == "=" || op == "==") return cmp == 0;
    if (op == "!=") return cmp != 0;
    if (op == "<") return cmp < 0;
    if (op == "<=") return cmp <= 0;
    if (op == ">") return cmp > 0;
    if (op == ">=") return cmp >= 0;
    return -1;
}

struct Frame {
    bool parentActive;
    int condition;
    bool inElse;
};

class Interpreter {
public:
    explicit Interpreter(const EnvFileHooks& hooks) : hooks_(hooks) {}

    void line(const std::string& text) {
        std::vector<Word> words = splitLine(text, hooks_, &expansionBudget_);
        size_t i = 0;
        while (i < words.size()) i = statement(words, i);
    }

private:
    bool active() const { return frames_.empty() || (frames_.back().parentActive && branchTaken(frames_.back())); }
    static bool branchTaken(const Frame& f) { return f.inElse ? f.condition == 0 : f.condition == 1; }

    // Runs the statement that starts at words[i]; returns where the next begins.
    size_t statement(const std::vector<Word>& words, size_t i) {
        const Word& first = words[i];
        if (first.separator) return i + 1;
        const std::string& w = first.text;
        if (w == "if") return ifStatement(words, i + 1);
        if (w == "then") return i + 1;  // the rest of the line is the branch's
        if (w == "else") {
            if (!frames_.empty()) frames_.back().inElse = true;
            return i + 1;
        }
        if (w == "fi") {
            if (!frames_.empty()) frames_.pop_back();
            return i + 1;
        }
        size_t end = i;
        while (end < words.size() && !words[end].separator) ++end;
        if (!active() || w.empty()) return end;  // an unset ${X} alone names nothing
        size_t eq = w.find('=');
        if (w == "export" || (eq != std::string::npos && eq > 0)) {
            if (w != "export") hooks_.set(w.substr(0, eq), w.substr(eq + 1));
            // Further assignments on the same statement (A=1 B=2, export A=1).
            for (size_t k = i + 1; k < end; ++k) {
                size_t e = words[k].text.find('=');
                if (e != std::string::npos && e > 0)
                    hooks_.set(words[k].text.substr(0, e), words[k].text.substr(e + 1));
            }
            return end;
        }
        // A name followed by its value, as the script's own "NAME value" lines.
        hooks_.set(w, i + 1 < end ? words[i + 1].text : std::string());
        return end;
    }

    size_t ifStatement(const std::vector<Word>& words, size_t i) {
        std::vector<std::string> cond;
        while (i < words.size() && !words[i].separator && words[i].text != "then") {
            cond.push_back(words[i].text);
            ++i;
        }
        if (!cond.empty() && cond.front() == "[") cond.erase(cond.begin());
        if (!cond.empty() && cond.back() == "]") cond.pop_back();
        int value = cond.size() == 3 ? evaluate(cond[0], cond[1], cond[2]) : -1;
        if (value < 0) dprintf("Condition not understood: %s", {cond.empty() ? std::string() : cond[0]});
        frames_.push_back({active(), value, false});
        return i;
    }

    const EnvFileHooks& hooks_;
    std::vector<Frame> frames_;
    size_t expansionBudget_ = kMaxExpansion;
};

}  // namespace

void interpretEnvText(const std::string& text, const EnvFileHooks& hooks) {
    Interpreter interpreter(hooks);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        interpreter.line(text.substr(start, end - start));
        start = end + 1;
    }
}

int source(const std::string& path) {
    dprintf("Sourcing file %s", {path});
    std::string reason;
    FILE* f = openOwnersFile(path, &reason);
    if (!f) {
        dprintf("ERROR sourcing file %s", {path});
        fileRefused(path, reason);
        return RC_USAGE;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    bool tooLarge = false;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > kMaxScriptSize) {
            tooLarge = true;
            break;
        }
    }
    fclose(f);
    if (tooLarge) {
        dprintf("ERROR sourcing file %s: larger than %d bytes", {path, (int)kMaxScriptSize});
        return RC_USAGE;
    }
    EnvFileHooks hooks;
    hooks.get = [](const std::string& name) { return env(name.c_str()); };
    hooks.set = [&path](const std::string& name, const std::string& value) {
        if (name.find('=') != std::string::npos) return;
        if (keptFromScript(name)) {
            dprintf("%s of %s is not applied: this program keeps its own", {name, path});
            return;
        }
        setvar(name.c_str(), {value});
    };
    interpretEnvText(text, hooks);
    dprintf("Done sourcing file %s", {path});
    return 0;
}

}  // namespace cmdexec
