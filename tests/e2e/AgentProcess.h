// Runs agent programs and ymfctl as real processes for the end-to-end tests:
// each test gets a temporary directory (start-up directory, configuration,
// control socket, logs) and the processes it started are ended with it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TestProcess.h"

struct Finished {
    int status = -1;  // exit status, or -1 when the process did not end normally
    std::string out;
    std::string err;
    std::string end;  // a ControlSession reply's END line
};

inline void pauseMs(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often part occurs in text (overlaps counted).
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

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

// The rows of a SAMPLE or EVENTS reply (neither the header nor the END
// line), each without ORIGINNODE and Timestamp (checked here) when
// withoutStamp.
inline std::vector<std::string> replyRows(const Finished& reply, bool withoutStamp = true) {
    std::vector<std::string> result;
    std::vector<std::string> all = lines(reply.out);
    for (size_t i = 1; i < all.size(); i++) {
        if (all[i].rfind("END", 0) == 0 || all[i].empty()) continue;
        std::vector<std::string> f = split(all[i], '\t');
        if (!withoutStamp || f.size() < 3) {
            result.push_back(all[i]);
            continue;
        }
        EXPECT_FALSE(f[0].empty()) << all[i];
        EXPECT_EQ(f[1].size(), 16u) << all[i];
        std::string rest;
        for (size_t k = 2; k < f.size(); k++) rest += (k > 2 ? "\t" : "") + f[k];
        result.push_back(rest);
    }
    return result;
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

// E2E_WRAPPER: a command line that every program under test runs under (a
// memory checker, say); empty normally. e2eTimeScale() multiplies the time
// limits of the waits below (tests/support/Eventually.h).
inline std::string e2eWrapper() {
    const char* wrapper = getenv("E2E_WRAPPER");
    return wrapper != nullptr ? wrapper : "";
}
inline long e2eTimeScale() { return testsupport::timeScale(); }
// The shell command that runs program under the wrapper, for the scripts
// the tests write as client programs.
inline std::string wrappedCommand(const std::string& program) {
    std::string wrapper = e2eWrapper();
    return wrapper.empty() ? program : wrapper + " " + program;
}

// How long a test waits at most for what the programs it started will do
// (start up, answer, end), before e2eTimeScale(): long, for a machine busy
// with other work, and never waited out when things go well, since every
// wait ends as soon as its condition holds.
const long kGenerousMs = 120000;

// Polls condition every 50 ms until it holds (true) or ms (scaled as
// tests/support/Eventually.h says) have passed (false).
inline bool waitFor(const std::function<bool()>& condition, long ms = testsupport::kPatience.count()) {
    return testsupport::eventually(condition, std::chrono::milliseconds(ms), std::chrono::milliseconds(50));
}

using testsupport::readFile;

// One connection to an agent's control socket, held open: the event
// requests it OPENs live as long as it does.
class ControlSession {
public:
    explicit ControlSession(const std::string& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~ControlSession() {
        if (fd_ >= 0) close(fd_);
    }
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends one command; the reply as ymfctl reports it: status 0 (END OK),
    // 1 (END ERROR, that line on err) or 2 (no answer), the other lines on out.
    Finished ask(const std::vector<std::string>& words) {
        Finished result;
        std::string line;
        for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
        line += "\n";
        if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) return result;
        char chunk[4096];
        for (;;) {
            size_t newline;
            while ((newline = pending_.find('\n')) != std::string::npos) {
                std::string reply = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                if (reply.compare(0, 3, "END") != 0) {
                    result.out += reply + "\n";
                    continue;
                }
                result.status = reply.compare(0, 6, "END OK") == 0 ? 0 : 1;
                result.end = reply;
                if (result.status == 1) result.err = reply + "\n";
                return result;
            }
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                result.status = 2;
                return result;
            }
            pending_.append(chunk, (size_t)n);
        }
    }

private:
    int fd_ = -1;
    std::string pending_;
};

class AgentProcess {
public:
    // Whether the caller's UMX_ settings reach the agent. A test's agent
    // gets none of them: a test must not depend on who runs it. A
    // benchmark's gets them all, so that UMX_X=... before it changes what is
    // measured; a setting the benchmark gives itself must then be the
    // caller's too, or start() refuses (a silent replacement would be the
    // very fault this guards against).
    enum class CallerSettings { Dropped, Passed };

    explicit AgentProcess(CallerSettings settings = CallerSettings::Dropped) {
        char tmpl[] = "/tmp/agente2e.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        socket_ = (dir_ / "ctl.sock").string();
        // The children's environment: ours without what would change the agent.
        for (const std::string& entry : testsupport::environmentWith({})) {
            size_t eq = entry.find('=');
            if (eq == std::string::npos) continue;
            std::string name = entry.substr(0, eq);
            bool setting = name.rfind("UMX_", 0) == 0;
            if (setting && settings == CallerSettings::Passed) {
                passed_[name] = entry.substr(eq + 1);
                env_[name] = passed_[name];
                continue;
            }
            if (name == "AGENT_REF_FILE" || name == "YMF_CONTROL_SOCKET" || name == "QWEGN_HOSTNAME" ||
                name.rfind("ZVW_", 0) == 0 || setting)
                continue;
            env_[name] = entry.substr(eq + 1);
        }
        setEnv("YMF_CONTROL_SOCKET", socket_);
        setEnv("UMX_BINPATH", dir_.string());
        // A test may hold a control session open across waits that a busy
        // machine stretches past the idle limit (30 s): its session stays.
        setEnv("YMF_CONTROL_IDLE_SECONDS", "3600");
    }
    ~AgentProcess() {
        agent_.stop(SIGKILL, 0);
        std::filesystem::remove_all(dir_);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    std::filesystem::path dir() const { return dir_; }
    const std::string& socket() const { return socket_; }
    // The agent's environment (the tests' own, less agent settings unless
    // passed, plus these).
    void setEnv(const std::string& name, const std::string& value) {
        auto caller = passed_.find(name);
        if (caller != passed_.end() && caller->second != value)
            overridden_.push_back(name + "=" + caller->second + " (the run sets " + value + ")");
        env_[name] = value;
    }
    void unsetEnv(const std::string& name) {
        if (passed_.count(name) != 0) overridden_.push_back(name + "=" + passed_[name] + " (the run unsets it)");
        env_.erase(name);
    }
    // The caller's UMX_ settings the agent gets (none unless Passed).
    const std::map<std::string, std::string>& passedSettings() const { return passed_; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    // write, readable by the owner only: a key file, an instance file that
    // holds an enciphered value.
    std::string writePrivate(const std::string& name, const std::string& text) const {
        std::string path = write(name, text);
        chmod(path.c_str(), 0600);
        return path;
    }

    // Starts program with args in the test directory; output goes to
    // agent.out and agent.err there. False, with the reason on standard
    // error, when a passed caller's setting was overridden.
    bool start(const std::string& program, const std::vector<std::string>& args) {
        if (!overridden_.empty()) {
            std::string list;
            for (const std::string& item : overridden_) list += "\n  " + item;
            fprintf(stderr,
                    "not starting %s: these settings from the environment would not hold for the agent:%s\n"
                    "unset them or give the run's own values\n",
                    program.c_str(), list.c_str());
            return false;
        }
        std::vector<std::string> argv;  // the wrapper's words, split at blanks, first
        std::istringstream wrapper(e2eWrapper());
        for (std::string word; wrapper >> word;) argv.push_back(word);
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        return agent_.start(argv, launch((dir_ / "agent.out").string(), (dir_ / "agent.err").string()));
    }
    pid_t pid() const { return agent_.pid() > 0 ? agent_.pid() : 0; }
    std::string err() const { return readFile(dir_ / "agent.err"); }

    // Waits up to ms (scaled) for the agent to end: its exit status as soon
    // as it has ended, or -1 (still running or killed by a signal). 0 only
    // looks.
    int waitExit(long ms) { return agent_.waitExit(ms * e2eTimeScale()); }

    // Runs ymfctl against the agent's control socket (with input on its
    // standard input when given).
    Finished ctl(const std::vector<std::string>& words, const std::string& socket = "",
                 const std::optional<std::string>& input = std::nullopt) {
        std::vector<std::string> args = {"--socket", socket.empty() ? socket_ : socket};
        args.insert(args.end(), words.begin(), words.end());
        args.insert(args.begin(), YMFCTL);
        testsupport::Launch ctlLaunch = launch((dir_ / "ctl.out").string(), (dir_ / "ctl.err").string());
        ctlLaunch.input = input;
        testsupport::Ran ran = testsupport::run(args, ctlLaunch);
        Finished result;
        result.status = ran.status;
        result.out = ran.out;
        result.err = ran.err;
        return result;
    }

    // Waits until the framework has run the agent loader: true as soon as
    // it has, false once the agent has ended or kGenerousMs (scaled) have
    // passed.
    bool waitLoaded(const std::string& socket = "") {
        bool loaded = false;
        waitFor([&] {
            loaded = ctl({"--wait", "5", "STATUS"}, socket).out.find("LOADER done") != std::string::npos;
            return loaded || ended();
        });
        return loaded;
    }
    // Whether the agent has ended (it stays to be waited for by waitExit).
    bool ended() { return agent_.ended(); }

private:
    // In the test directory, with the agent's environment, standard input
    // /dev/null and the output files given. A wrapper may be named without
    // its directory: it is looked up on PATH.
    testsupport::Launch launch(const std::string& out, const std::string& err) const {
        testsupport::Launch launch;
        launch.directory = dir_.string();
        launch.environment = testsupport::environmentOf(env_);
        launch.outputFile = out;
        launch.errorFile = err;
        return launch;
    }

    std::filesystem::path dir_;
    std::string socket_;
    std::map<std::string, std::string> env_;
    std::map<std::string, std::string> passed_;  // the caller's UMX_ settings, when passed
    std::vector<std::string> overridden_;         // the ones of those the run changed
    testsupport::TestProcess agent_;
};

// The row of group in the performance-object-status table as
// StatusTableMetadata.h declares it (application KZYAGENT): "type status
// error", or "<none>".
inline std::string objectStatus(AgentProcess& agent, const std::string& group) {
    for (const std::string& row : replyRows(agent.ctl({"--wait", "30", "SAMPLE", "KZYAGENT", "KZYPOBJST"}))) {
        std::vector<std::string> f = split(row, '\t');
        if (f.size() == 5 && f[0] == group) return f[2] + " " + f[3] + " " + f[4];
    }
    return "<none>";
}

// Ends the agent with SIGTERM and expects a clean end: exit status 0 and no
// sanitizer report in its standard error.
inline void expectCleanExit(AgentProcess& agent) {
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(10000), 0) << agent.err();
    std::string err = agent.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
