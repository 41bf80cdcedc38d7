// The Srvrmgr verb: runs one operator-given srvrmgr command against the
// monitored server, with -e/-g/-s/-u/-p/-c overriding the configured values.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "siebel/SrvrmgrCommand.h"
#include "siebel/Version.h"

#include <vector>

namespace cmdexec {

namespace {

// Takes the operator's words apart, lets them replace the configured enterprise, gateway, server,
// user and password, and runs one command through srvrmgr. RestReader hands out the words; option
// values go into the shared settings, and the words to pass on gather in params. The srvrmgr line
// is then built from params plus a default for each of /e, /g and /u not given. The overrides must
// come before the running test and the building of the line, since both use the overridden values.
// A missing -c, a server that is not running and a failed run end with different codes.
const int ERROR_SERVER_NOT_RUNNING = 1;
const int ERROR_EXECUTING_SRVRMGR = 2;
const int ERROR_MISSING_COMMAND_ARGUMENT = 3;

// Reads the rest text word by word at blanks; the -c command runs to the next
// double quote.
class RestReader {
public:
    // Keeps a reference, so the text must outlive the reader; Srvrmgr passes its own argument,
    // which does.
    explicit RestReader(const std::string& text) : text_(text) {}

    // Cuts at the next blank and leaves pos_ there, so the next call of either method goes on
    // where this one stopped. Only a space separates words, and quotes mean nothing here: a quoted
    // value holding a blank comes back in two words, each with its quote.
    std::optional<std::string> word() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        size_t end = text_.find(' ', pos_);
        if (end == std::string::npos) end = text_.size();
        std::string w = text_.substr(pos_, end - pos_);
        pos_ = end;
        return w;
    }

    // Skips blanks and opening quotes, takes the text up to the closing quote and moves past it,
    // so that options may follow: from -c "list comp" -s app2 it returns list comp, and word()
    // then gives -s. Without a closing quote the command is the whole rest of the text, later
    // options included.
    std::optional<std::string> quotedCommand() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '"')) ++pos_;
        if (pos_ >= text_.size()) return std::nullopt;
        size_t end = text_.find('"', pos_);
        std::string c;
        if (end == std::string::npos) {
            c = text_.substr(pos_);
            pos_ = text_.size();
        } else {
            c = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
        }
        return c;
    }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

// letter must be lower case; the arithmetic yields its capital, as 'e' (101 - 97 + 65 = 69) yields
// 'E'. So -e, /e, -E and /E match, while a longer word such as -enterprise does not and is passed
// on to srvrmgr.
bool isOption(const std::string& w, char letter) {
    return w.size() == 2 && (w[0] == '-' || w[0] == '/') && (w[1] == letter || w[1] == letter - 'a' + 'A');
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// Takes an option's value: sets the override variable and reads it back.
void override(std::optional<std::string>& setting, const char* tempVar, const std::optional<std::string>& value) {
    if (value) {
        setvar(tempVar, {value});
        setting = getenvvar(tempVar, true);
    } else {
        // An option at the end of the text has no value. The setting becomes an empty string
        // rather than nullopt, so that the caller can still dereference it for params.
        setting = std::string();
    }
}

}  // namespace

int Srvrmgr(const std::string& restText) {
    init("SIEBEL_Srvrmgr.log", restText);
    dprintf("1: Srvrmgr(<%s>)", {restText});
    readSiebelSettings();

    dprintf("2: Test for presence of <%s>", {srvrmgrProgram()});
    locateSrvrmgr();

    dbgMessage("3: Override default values with specified parameter.");
    std::vector<std::string> params;  // passed on: everything but password and command
    std::string command;
    bool eFlag = false, gFlag = false, uFlag = false, cFlag = false;
    RestReader reader(restText);
    std::optional<std::string> w = reader.word();
    while (w) {
        dprintf("3a: Token <%s>, length = %d.", {*w, (int)w->size()});
        // Each branch leaves here the value it read. It stays empty when an option's value is
        // missing, which ends the loop.
        std::optional<std::string> taken;
        if (isOption(*w, 'e')) {
            eFlag = true;
            params.push_back(*w);
            taken = reader.word();
            dprintf("3b: Default enterprise <%s> has been overwritten with <%s>.", {enterprise, taken});
            override(enterprise, "XSG_TEMP_ENTERPRISE", taken);
            params.push_back(*enterprise);
        } else if (isOption(*w, 'g')) {
            gFlag = true;
            params.push_back(*w);
            taken = reader.word();
            dprintf("3c: Default gateway <%s> has been overwritten with <%s>.", {gateway, taken});
            override(gateway, "XSG_TEMP_GATEWAY", taken);
            params.push_back(*gateway);
        } else if (isOption(*w, 's')) {
            // No flag is kept for -s: the configured server is not added to the line below, so
            // srvrmgr gets this option only when the operator gives it. The override still decides
            // which server the running test looks for.
            params.push_back(*w);
            taken = reader.word();
            dprintf("3e: Default system <%s> has been overwritten with <%s>.", {server, taken});
            override(server, "XSG_TEMP_SYSTEM", taken);
            params.push_back(*server);
        } else if (isOption(*w, 'u')) {
            uFlag = true;
            params.push_back(*w);
            taken = reader.word();
            dprintf("3f: Default userID <%s> has been overwritten with <%s>.", {adminId, taken});
            override(adminId, "XSG_TEMP_ADMIN_ID", taken);
            params.push_back(*adminId);
        } else if (isOption(*w, 'p')) {
            // Neither the option nor its value goes into params, whose text is logged and shown in
            // messages; the password reaches srvrmgr by its own route below.
            taken = reader.word();
            dbgMessage("3d: Default password has been overwritten.");
            if (taken) {
                addSecret(*taken);
                // Unchanged: a password may hold slashes.
                setvarRaw("XSG_TEMP_ADMIN_PASSWORD", *taken);
                adminPassword = getenvvar("XSG_TEMP_ADMIN_PASSWORD", true);
            } else {
                adminPassword = std::string();
            }
        } else if (isOption(*w, 'c')) {
            cFlag = true;
            dprintf("3g: Command argument is <%s>.", {*w});
            taken = reader.quotedCommand();
            if (taken) {
                command = *taken;
                dprintf("3g: Command argument is <%s>.", {command});
            }
        } else {
            params.push_back(*w);
            // Not an option handled here, so the word is passed on as it stands; taken is set only
            // to keep the loop going.
            taken = *w;
            dprintf("3a3: parms_no_pw_no_cmdArg=<%s>, token=<%s>, length=%d", {joined(params), *w, (int)w->size()});
        }
        if (!taken) break;
        w = reader.word();
    }
    dbgMessage("Parameters w/o password.");
    std::string paramText = joined(params);
    dprintf("3h: Command <%s>; Other parameters except password: <%s>", {command, paramText});

    if (!cFlag) {
        if (OSType == OS_WINDOWS) {
            setvar("XSG_SFULLNAME", {enterprise, "_", server});
            fullName = getenvvar("XSG_SFULLNAME", true);
        }
        mprintf(msg::missing_arg);
        finish(ERROR_MISSING_COMMAND_ARGUMENT);
    }

    dbgMessage("5: Is the Application Server even running?");
    if (!serverRunningTest(*enterprise, *server)) {
        mprintf(msg::server_not_running);
        finish(ERROR_SERVER_NOT_RUNNING);
    }

    if (OSType != OS_WINDOWS) {
        dbgMessage("6: Get user ID under which to run the command.");
        // Needs the path that locateSrvrmgr set, and must come before srvrmgrRunLine, which runs
        // srvrmgr as the owner found here.
        ownerLookup(*env("XSG_SRVRMGR"));
    }

    dprintf("7: Set up the command <%s> and parms <%s>.", {command, paramText});
    bool before63 = siebel::passwordOnCommandLine(siebelVersion.value_or(""));
    bool windows = OSType == OS_WINDOWS;
    // Every operator word is quoted for the shell it passes; one the shell
    // cannot carry as plain text stops the run.
    siebel::SrvrmgrCommand srvrmgr(windows ? siebel::Quoting::Cmd : siebel::Quoting::Posix,
                                   *serverInstallRoot + (windows ? "\\bin\\" : "/bin/") + srvrmgrProgram());
    // Defaults fill in only what the operator left out. With -g gw2 -c "list comp", /e and /u come
    // from the settings and -g gw2 from params; without the flags the gateway would be on the line
    // twice.
    if (!eFlag) srvrmgr.option("/e", *enterprise);
    if (!gFlag) srvrmgr.option("/g", *gateway);
    if (!uFlag) srvrmgr.option("/u", *adminId);
    // Before 6.3 only srvrmgr's own line shows the password: on UNIX the shell
    // that starts srvrmgr reads it on its standard input.
    if (before63 && windows)
        srvrmgr.option("/p", *adminPassword);
    else if (before63)
        srvrmgr.passwordFromShell(*adminPassword);
    for (const std::string& p : params) srvrmgr.word(p);
    // Taken before the command is added, because the failure messages below append the command
    // themselves. If a word could not be carried, the plain parameter text is shown instead.
    std::string commandLine = srvrmgr.ok() ? srvrmgr.text() : paramText;

    dprintf(msg::executing, {server, commandLine});
    dprintf("9: Issue the srvrmgr command <%s> via <%s>.", {command, commandLine});

    // From 6.3 on the password, the command and exit go to srvrmgr's
    // standard input, on Windows as on UNIX: no command line holds them.
    if (before63)
        srvrmgr.option("/c", command);
    else
        srvrmgr.passwordOnInput(*adminPassword, command);
    if (srvrmgr.ok() && !windows)
        dbgMessage(before63 ? "10: Version is less than 6.3." : "10: Version is 6.3 or greater.");
    std::optional<std::string> run = srvrmgrRunLine(srvrmgr);
    if (!run) {
        // Nothing was run, so 1 is reported as the status. finish has to end the run here, as *run
        // is read below.
        mprintf(msg::srvrmgr_command_failed, {1, commandLine + " " + command});
        finish(ERROR_EXECUTING_SRVRMGR);
    }
    RunRequest request;
    // From 6.3 on this carries the password and the command, so it must be fetched after
    // passwordOnInput.
    request.input = srvrmgr.input();
    request.command = *run;
    int status = setsystemvar("RESULT", request);
    if (status == 0) {
        dbgMessage("11: SUCCESS");
        clean();
        return 0;
    }
    mprintf(msg::srvrmgr_command_failed, {status, commandLine + " " + command});
    finish(ERROR_EXECUTING_SRVRMGR);
}

}  // namespace cmdexec
