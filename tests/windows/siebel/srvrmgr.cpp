// Test stand-in for the server manager on Windows (installed as
// <root>\bin\srvrmgr.exe): prints the component, task and server listings of
// the scenario tables that the UNIX stand-in reads (tests/fixtures/siebel,
// whose README describes their format and the output), and starts up and
// shuts down components in a state copy of the components table.
//
// Without /p the first line of standard input is the password; without /c
// the commands follow it there, one a line, up to exit.
//
// Settings: FIXTURE_SCENARIO (default <root>\scenarios\default),
// FIXTURE_STATE (default <root>\state), FIXTURE_ARGLOG (one line per run:
// where the password came from and the arguments, the password masked).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An unset variable and one set to nothing count alike: both give the fallback. With an empty
// fallback, as for FIXTURE_ARGLOG, the caller takes the empty result as "not wanted".
std::string setting(const char* name, const std::string& fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string lower(std::string text) {
    // tolower is defined only for EOF and the values of an unsigned char, so a char that may be
    // negative is cast first.
    for (char& c : text) c = (char)tolower((unsigned char)c);
    return text;
}

// Keeps empty fields. getline gives nothing after a final separator, so that field is added by
// hand: "a|b|" gives "a", "b" and "". An empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// The position of a name in names is also the position of its cell in each row. readTable gives
// every row as many cells as there are names, so an index from column() can be used on a row
// without a further check.
struct Table {
    std::vector<std::string> names;
    std::map<std::string, size_t> widths;  // fixed widths (0: by content)
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> comments;

    // Gives -1 for an unknown name. Callers must test for it before the cast to size_t, which
    // would turn it into a huge index.
    int column(const std::string& name) const {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name) return (int)i;
        return -1;
    }
};

// The first line that is neither empty nor a comment is the header; the lines after it are rows,
// an empty one becoming a row of empty cells. Lines are added to what the table holds, so callers
// pass a new one. A file without a header gives false, like one that can't be opened.
bool readTable(const std::string& path, Table* table) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return left here would become part of the last cell and spoil comparisons and
        // widths.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '#') {
            table->comments.push_back(line);
            continue;
        }
        std::vector<std::string> cells = split(line, '|');
        if (table->names.empty()) {
            for (const std::string& cell : cells) {
                size_t colon = cell.find(':');
                // A header cell is a name or name:width. "ABC:12" gives the name ABC and width 12;
                // without a colon, substr up to npos takes the whole cell and the width is 0.
                std::string name = cell.substr(0, colon);
                table->names.push_back(name);
                table->widths[name] = colon == std::string::npos ? 0 : (size_t)atoi(cell.c_str() + colon + 1);
            }
        } else {
            // Short rows are filled with empty cells and long ones cut, which keeps column indexes
            // valid in each row.
            cells.resize(table->names.size());
            table->rows.push_back(cells);
        }
    }
    return !table->names.empty();
}

// Writes what readTable can read back: a width of 0 is left out of the header, and the comments
// all go to the top, wherever they stood before. The old content of the file is replaced.
void writeTable(const std::string& path, const Table& table) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& comment : table.comments) out << comment << "\n";
    for (size_t i = 0; i < table.names.size(); i++) {
        out << (i ? "|" : "") << table.names[i];
        if (table.widths.at(table.names[i]) != 0) out << ":" << table.widths.at(table.names[i]);
    }
    out << "\n";
    for (const auto& row : table.rows) {
        for (size_t i = 0; i < row.size(); i++) out << (i ? "|" : "") << row[i];
        out << "\n";
    }
}

// Cuts as well as fills, so the result is exactly width long: "Online" gives "Onli" for 4 and two
// blanks at the end for 8.
std::string padded(std::string text, size_t width) {
    text = text.substr(0, width);
    text.resize(width, ' ');
    return text;
}

// Header, dash line, rows, the count, as the UNIX stand-in prints them.
void printListing(const Table& table, int filterColumn, const std::string& filterValue, std::string show) {
    // Pointers into table.rows, which doesn't change during the call. A filterColumn below 0 lets
    // every row through; otherwise the cell must equal the value exactly, case included.
    std::vector<const std::vector<std::string>*> rows;
    for (const auto& row : table.rows)
        if (filterColumn < 0 || row[(size_t)filterColumn] == filterValue) rows.push_back(&row);
    std::vector<std::string> shown = show.empty() ? table.names : split(show, ',');
    std::vector<size_t> widths;
    for (const std::string& name : shown) {
        int c = table.column(name);
        // A fixed width holds even where it cuts the heading. With 0, or for a column the table
        // lacks, the width comes from the heading and the cells of the rows listed: a heading of 8
        // and cells of 6 and 11 give 11. An unknown column is still printed, with blank cells.
        size_t width = c >= 0 ? table.widths.at(name) : 0;
        if (width == 0) {
            width = name.size();
            for (const auto* row : rows)
                if (c >= 0 && (*row)[(size_t)c].size() > width) width = (*row)[(size_t)c].size();
        }
        widths.push_back(width);
    }
    std::string header, dashes;
    for (size_t o = 0; o < shown.size(); o++) {
        header += padded(shown[o], widths[o]) + "  ";
        dashes += std::string(widths[o], '-') + "  ";
    }
    printf("%s\n%s\n", header.c_str(), dashes.c_str());
    for (const auto* row : rows) {
        std::string line;
        for (size_t o = 0; o < shown.size(); o++) {
            int c = table.column(shown[o]);
            line += padded(c >= 0 ? (*row)[(size_t)c] : "", widths[o]) + "  ";
        }
        printf("%s\n", line.c_str());
    }
    printf("\n%d %s\n\n", (int)rows.size(), rows.size() == 1 ? "row returned." : "rows returned.");
}

struct Paths {
    std::string scenario;
    std::string state;
    // The state copy wins as soon as it exists. It is looked for on each call, so a list after a
    // startup in the same run already shows the new state, while the scenario's own table stays
    // unchanged.
    std::string file(const std::string& table) const {
        std::string changed = state + "\\" + table;
        return GetFileAttributesA(changed.c_str()) != INVALID_FILE_ATTRIBUTES ? changed : scenario + "\\" + table;
    }
};

// One command: the words after "list" choose the table; "for server S" and
// a name filter; "show" the columns.
int runCommand(const std::string& command, const Paths& paths) {
    // Several blanks in a row give empty parts, which are dropped here so that the positions below
    // count real words.
    std::vector<std::string> words;
    for (const std::string& word : split(command, ' '))
        if (!word.empty()) words.push_back(word);
    if (words.empty()) return 0;
    std::string verb = lower(words[0]);
    if (verb == "list" && words.size() >= 2) {
        std::string what = lower(words[1]);
        // rfind with position 0 matches only at the start, so "comp", "comps" and "components" all
        // mean the same table. A word that fits neither prefix lists the servers.
        std::string table = what.rfind("comp", 0) == 0   ? "components"
                            : what.rfind("task", 0) == 0 ? "tasks"
                                                         : "servers";
        std::string filterName = table == "components" ? "CC_ALIAS" : table == "tasks" ? "TK_TASKID" : "";
        std::string filterColumn, filterValue, show;
        // Keywords take their values along by moving i on. In "list comps for server S1 show
        // SV_NAME,CC_ALIAS" the "for" at 2 uses the words up to 4, and "show" at 5 takes 6 as one
        // word, so the column list must have no blanks.
        for (size_t i = 2; i < words.size(); i++) {
            std::string word = lower(words[i]);
            if (word == "show" && i + 1 < words.size()) {
                show = words[++i];
            } else if (word == "for" && i + 2 < words.size()) {
                filterColumn = lower(words[i + 1]) == "server" ? "SV_NAME" : "CC_ALIAS";
                filterValue = words[i + 2];
                i += 2;
            } else if (!filterName.empty() && filterColumn.empty()) {
                filterColumn = filterName;
                filterValue = words[i];
            }
        }
        Table listing;
        if (!readTable(paths.file(table), &listing)) {
            printf("SBL-ADM-60070: Error reading the %s table.\n", table.c_str());
            return 1;
        }
        int column = filterColumn.empty() ? -1 : listing.column(filterColumn);
        // Without clearing the rows, the -1 would mean "no filter" to printListing and show the
        // whole table.
        if (!filterColumn.empty() && column < 0) listing.rows.clear();  // no such column: no rows
        printListing(listing, column, filterValue, show);
        return 0;
    }
    if ((verb == "startup" || verb == "shutdown") && words.size() == 3 && lower(words[1]) == "comp") {
        Table components;
        // The result needs no test: after a failed read both columns are -1, no row matches, and
        // the command ends as "not found".
        readTable(paths.file("components"), &components);
        int alias = components.column("CC_ALIAS");
        int state = components.column("CP_DISP_RUN_STATE");
        bool found = false;
        for (auto& row : components.rows)
            if (alias >= 0 && state >= 0 && row[(size_t)alias] == words[2]) {
                // There is no break, so each row with this alias changes, for instance the same
                // component on several servers.
                row[(size_t)state] = verb == "startup" ? "Online" : "Shutdown";
                found = true;
            }
        if (!found) {
            printf("SBL-ADM-01030: Component %s not found.\n", words[2].c_str());
            return 1;
        }
        // Fails when the directory is already there, which is the usual case after the first
        // change, so the result is not looked at.
        CreateDirectoryA(paths.state.c_str(), nullptr);
        writeTable(paths.state + "\\components", components);
        printf("Command completed successfully.\n\n");
        return 0;
    }
    printf("SBL-ADM-01043: Unknown command: %s\n", command.c_str());
    return 1;
}

}  // namespace

// The exit status is 1 for a failed login, otherwise that of the last command run. The password
// must be read before the commands, as both may come from the same standard input.
int main(int argc, char** argv) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string root = self;
    // Two cuts go from the program to the install root: C:\ses\bin\srvrmgr.exe becomes C:\ses\bin,
    // then C:\ses.
    root = root.substr(0, root.find_last_of('\\'));  // bin
    root = root.substr(0, root.find_last_of('\\'));  // the install root
    Paths paths{setting("FIXTURE_SCENARIO", root + "\\scenarios\\default"), setting("FIXTURE_STATE", root + "\\state")};

    std::string server, password, command, logged, passwordFrom = "none";
    bool quiet = false;
    bool haveCommand = false;
    for (int i = 1; i < argc; i++) {
        std::string option = lower(argv[i]);
        bool value = i + 1 < argc;
        logged += std::string(" [") + (i > 1 && lower(argv[i - 1]) == "/p" ? "***" : argv[i]) + "]";
        if (option == "/q" || option == "-q") quiet = true;
        // /q stands alone and is tested before this; the options below read argv[i + 1] and are
        // ignored when they come last.
        if (!value) continue;
        if (option == "/s" || option == "-s") server = argv[i + 1];
        if (option == "/p" || option == "-p") password = argv[i + 1], passwordFrom = "cmdline";
        if (option == "/c" || option == "-c") command = argv[i + 1], haveCommand = true;
    }
    // With a password on the command line nothing is read here, so the first input line stays a
    // command. At the end of input "none" remains and the login fails; an empty line counts as an
    // empty password.
    if (passwordFrom == "none") {
        char line[1024];
        if (fgets(line, sizeof line, stdin) != nullptr) {
            password = line;
            while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
            passwordFrom = "stdin";
        }
    }
    std::string log = setting("FIXTURE_ARGLOG", "");
    // Written before the login is checked, so refused runs are logged too.
    if (!log.empty()) {
        std::ofstream out(log, std::ios::app);
        out << "srvrmgr password=" << passwordFrom << " args:" << logged << "\n";
    }
    // When this is not set, whatever password was given is accepted.
    const char* expected = getenv("FIXTURE_PASSWORD");
    if (passwordFrom == "none" || (expected != nullptr && password != expected)) {
        printf("Fatal error (2555922): Login failed for user.\n");
        return 1;
    }
    if (!quiet) printf("Siebel Enterprise Applications Siebel Server Manager, Windows test stand-in\n\n");
    printf("Connected to 1 server(s) out of a total of 1 server(s) in the enterprise\n\n");
    std::string prompt = server.empty() ? "srvrmgr> " : "srvrmgr:" + server + "> ";
    // A failed command doesn't end the session, and a later one that succeeds sets this back to 0.
    int status = 0;
    if (haveCommand) {
        printf("%s%s\n\n", prompt.c_str(), command.c_str());
        status = runCommand(command, paths);
    } else {
        // Without /c the commands come on standard input, one a line, up to
        // exit, quit or the end.
        char line[4096];
        while (fgets(line, sizeof line, stdin) != nullptr) {
            std::string next = line;
            while (!next.empty() && (next.back() == '\n' || next.back() == '\r')) next.pop_back();
            // Echoed before the test for exit, so the closing command appears in the output as
            // well.
            printf("%s%s\n\n", prompt.c_str(), next.c_str());
            if (lower(next) == "exit" || lower(next) == "quit") break;
            if (!next.empty()) status = runCommand(next, paths);
        }
    }
    printf("%s\nDisconnecting from %s.\n", prompt.c_str(), server.c_str());
    fflush(stdout);
    return status;
}
