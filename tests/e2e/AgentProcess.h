// Runs agent programs and ymfctl as real processes for the end-to-end tests:
// each test gets a temporary directory (start-up directory, configuration,
// control socket, logs) and the processes it started are ended with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

struct Finished {
    int status = -1;  // exit status, or -1 when the process did not end normally
    std::string out;
    std::string err;
};

inline void pauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text's lines, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return result;
}

// The fields of text between separators; an empty text is one empty field.
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return parts;
        at = end + 1;
    }
}

// The rows of a SAMPLE reply by column name (its first line names them).
using SampleRow = std::map<std::string, std::string>;
inline std::vector<SampleRow> rowsByName(const Finished& reply) {
    std::vector<SampleRow> rows;
    std::vector<std::string> all = lines(reply.out);
    if (all.empty()) return rows;
    std::vector<std::string> header = split(all[0], '\t');
    for (size_t i = 1; i < all.size(); i++) {
        if (all[i].empty() || all[i].rfind("END", 0) == 0) continue;
        std::vector<std::string> values = split(all[i], '\t');
        SampleRow row;
        for (size_t k = 0; k < header.size() && k < values.size(); k++) row[header[k]] = values[k];
        rows.push_back(row);
    }
    return rows;
}

// A SAMPLE or EVENTS reply's rows without the header, each without
// ORIGINNODE and Timestamp.
inline std::vector<std::string> rowValues(const Finished& reply) {
    std::vector<std::string> all = lines(reply.out);
    std::vector<std::string> result;
    for (size_t i = 1; i < all.size(); i++) {
        size_t second = all[i].find('\t', all[i].find('\t') + 1);
        result.push_back(second == std::string::npos ? all[i] : all[i].substr(second + 1));
    }
    return result;
}

// E2E_WRAPPER: a command line that every program under test runs under (a
// memory checker, say); empty normally. E2E_TIME_SCALE multiplies the time
// limits of the waits below (default 1, or 20 under a wrapper).
inline std::string e2eWrapper() {
    const char* wrapper = getenv("E2E_WRAPPER");
    return wrapper != nullptr ? wrapper : "";
}
inline long e2eTimeScale() {
    const char* scale = getenv("E2E_TIME_SCALE");
    if (scale != nullptr && atol(scale) > 0) return atol(scale);
    return e2eWrapper().empty() ? 1 : 20;
}
// The shell command that runs program under the wrapper, for the scripts
// the tests write as client programs.
inline std::string wrappedCommand(const std::string& program) {
    std::string wrapper = e2eWrapper();
    return wrapper.empty() ? program : wrapper + " " + program;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AgentProcess {
public:
    AgentProcess() {
        char tmpl[] = "/tmp/agente2e.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        socket_ = (dir_ / "ctl.sock").string();
        // The children's environment: ours without what would change the agent.
        for (char** e = environ; *e != nullptr; e++) {
            std::string entry = *e;
            size_t eq = entry.find('=');
            if (eq == std::string::npos) continue;
            std::string name = entry.substr(0, eq);
            if (name == "AGENT_REF_FILE" || name == "UMX_BINPATH" || name == "YMF_CONTROL_SOCKET" ||
                name == "QWEGN_HOSTNAME" || name.rfind("ZVW_", 0) == 0 || name.rfind("UMX_", 0) == 0)
                continue;
            env_[name] = entry.substr(eq + 1);
        }
        env_["YMF_CONTROL_SOCKET"] = socket_;
        env_["UMX_BINPATH"] = dir_.string();
    }
    ~AgentProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    std::filesystem::path dir() const { return dir_; }
    const std::string& socket() const { return socket_; }
    // The agent's environment (the tests' own, less agent settings, plus these).
    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
    void unsetEnv(const std::string& name) { env_.erase(name); }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }

    // Starts program with args in the test directory; output goes to
    // agent.out and agent.err there.
    bool start(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> words;  // the wrapper's words, split at blanks
        std::istringstream wrapper(e2eWrapper());
        for (std::string word; wrapper >> word;) words.push_back(word);
        if (!words.empty()) {
            std::vector<std::string> wrapped(words.begin() + 1, words.end());
            wrapped.push_back(program);
            wrapped.insert(wrapped.end(), args.begin(), args.end());
            pid_ = spawn(words[0], wrapped, (dir_ / "agent.out").string(), (dir_ / "agent.err").string());
            return pid_ > 0;
        }
        pid_ = spawn(program, args, (dir_ / "agent.out").string(), (dir_ / "agent.err").string());
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }
    std::string err() const { return readFile(dir_ / "agent.err"); }

    // Waits up to ms for the agent to end; its exit status, or -1 (still
    // running or killed by a signal).
    int waitExit(long ms) {
        ms *= e2eTimeScale();
        for (long waited = 0; pid_ > 0; waited += 10) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (waited >= ms) break;
            pauseMs(10);
        }
        return -1;
    }

    // Runs ymfctl against the agent's control socket.
    Finished ctl(const std::vector<std::string>& words, const std::string& socket = "") {
        std::vector<std::string> args = {"--socket", socket.empty() ? socket_ : socket};
        args.insert(args.end(), words.begin(), words.end());
        std::string out = (dir_ / "ctl.out").string();
        std::string err = (dir_ / "ctl.err").string();
        pid_t pid = spawn(YMFCTL, args, out, err);
        Finished result;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
        result.out = readFile(out);
        result.err = readFile(err);
        return result;
    }

    // Waits until the framework has run the agent loader; false after ~10 s.
    bool waitLoaded(const std::string& socket = "") {
        std::string wait = std::to_string(10 * e2eTimeScale());
        if (ctl({"--wait", wait, "STATUS"}, socket).status != 0) return false;
        for (long i = 0; i < 400 * e2eTimeScale(); i++) {
            if (ctl({"STATUS"}, socket).out.find("LOADER done") != std::string::npos) return true;
            pauseMs(25);
        }
        return false;
    }

private:
    pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out,
                const std::string& err) {
        std::vector<std::string> envText;
        for (const auto& [name, value] : env_) envText.push_back(name + "=" + value);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Children start with the default signal mask and dispositions.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        // A wrapper may be named without its directory: look it up on PATH.
        if (posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::filesystem::path dir_;
    std::string socket_;
    std::map<std::string, std::string> env_;
    pid_t pid_ = 0;
};
