// The framework configuration reader: file lookup, the line format, bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/baseservices/zvw.h"
#include "platform/config/cfu.h"
#include "tests/support/TempDir.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/Acl.h"

namespace fs = std::filesystem;

namespace {

// Runs CFU::ConfigParser::parseConfig on real files in a temporary directory and checks what it
// leaves in a CFU::AgentConfig. SetUp points YMF_CONFIG_DIR at that directory, write() puts
// product.cfg or product_instance.cfg there, and a test then parses a product and instance and
// reads the result back through value(), getSection() and getEntryNames(). Refusals are checked in
// the captured trace or on standard error as well. The variable belongs to the whole process, so a
// test that needs another directory sets it before it parses. The last test uses none of this and
// checks CFU::String alone.
class ConfigParserTest : public ::testing::Test {
protected:
    ConfigParserTest() : dir_("cfutest") {}
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so no test parses with an empty
        // directory name.
        ASSERT_FALSE(dir_.path().empty());
        UTL1_PutEnv(("YMF_CONFIG_DIR=" + dir_.path().string()).c_str());
    }
    // Also runs after a failed assertion. The variable is unset, not put back: a value it had
    // before the test does not return.
    void TearDown() override { UTL1_UnsetEnv("YMF_CONFIG_DIR"); }
    // Binary mode keeps "\r\n" and a missing final line end as given. The stream is a temporary,
    // closed at the end of the statement, so the bytes are in the file before the caller parses. A
    // subdirectory in name must exist already; a failed open is not reported here.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // The value of entry in section i, or "<absent>".
    static std::string value(const CFU::InstanceConfig* instance, int i, const char* entry) {
        CFU::String v;
        // getSection gives null past the last section and the result is used unchecked, so i must
        // be a section the file defines. The marker keeps a missing entry apart from an empty one
        // such as "EMPTY=", which gives "".
        if (!instance->getSection(i)->getEntryValue(entry, v)) return "<absent>";
        return v.c_str();
    }

    TempDir dir_;
};

TEST_F(ConfigParserTest, ReadsSectionsAndEntriesInFileOrder) {
    // The file name is the product, an underscore and the instance: "bc" and "inst" give
    // bc_inst.cfg.
    write("bc_inst.cfg",
          "# comment\n"
          "\n"
          "   # indented comment\n"
          "[GLOBAL]\n"
          "HOST=host01\r\n"
          "URL= http://x/?a=b  \n"
          "EMPTY=\n"
          "HOST=host02\n"
          "[SERVER:srv1]\n"
          "PORT=2321\n"
          "[SERVER:srv2:extra]\n"
          "PORT=2322");  // no final line end
    CFU::AgentConfig config;
    ASSERT_TRUE(CFU::ConfigParser::parseConfig("bc", "inst", &config));
    ASSERT_EQ(config.getInstanceNames().size(), 1u);
    CFU::InstanceConfig* instance = config.getInstance("inst");
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->getName().c_str(), "inst");
    // Fatal, since the sections are dereferenced below. Three sections have the indices 0 to 2, so
    // 3 is the first one past the end.
    ASSERT_EQ(instance->getNumSections(), 3);
    EXPECT_EQ(instance->getSection(3), nullptr);

    CFU::ConfigSection* global = instance->getSection(0);
    EXPECT_STREQ(global->getName().c_str(), "GLOBAL");
    EXPECT_STREQ(global->getID().c_str(), "");
    ASSERT_EQ(global->getEntryNames().size(), 3u);  // repeated HOST keeps its place
    EXPECT_STREQ(global->getEntryNames()[0].c_str(), "HOST");
    EXPECT_STREQ(global->getEntryNames()[1].c_str(), "URL");
    EXPECT_STREQ(global->getEntryNames()[2].c_str(), "EMPTY");
    // The later HOST line wins. As host01 is replaced, the "\r" after it is not seen here;
    // BlanksAroundAValueAreNotPartOfIt covers that line end.
    EXPECT_EQ(value(instance, 0, "HOST"), "host02");
    // The key ends at the first "=", so the one in "?a=b" stays in the value.
    EXPECT_EQ(value(instance, 0, "URL"), "http://x/?a=b");
    EXPECT_EQ(value(instance, 0, "EMPTY"), "");
    // PORT stands in both SERVER sections, but a lookup does not leave the section it is asked of.
    EXPECT_EQ(value(instance, 0, "PORT"), "<absent>");

    EXPECT_STREQ(instance->getSection(1)->getID().c_str(), "srv1");
    // The ID is all that follows the first colon, so "SERVER:srv2:extra" gives "srv2:extra".
    // [GLOBAL] has no colon and so an empty ID.
    EXPECT_STREQ(instance->getSection(2)->getID().c_str(), "srv2:extra");
    EXPECT_EQ(value(instance, 2, "PORT"), "2322");
}

// Blanks around a value are no part of it, as around a key: "NAME = SRV1"
// is the server SRV1, not " SRV1".
TEST_F(ConfigParserTest, BlanksAroundAValueAreNotPartOfIt) {
    // Each pair is a line as written and the value expected. Only the outer blanks go: "two words"
    // keeps its inner one, "D = a = b " splits at the first "=" into D and "a = b", and "C=   " is
    // present but empty.
    const std::pair<const char*, const char*> cases[] = {
        {"XSG_SIEBEL_SERVERNAME = SRV1", "SRV1"},
        {"A=\t two words \t", "two words"},
        {"B =x", "x"},
        {"C=   ", ""},
        {"D = a = b ", "a = b"},
        {"E=plain", "plain"},
    };
    std::string text = "[S]\n";
    // With "\r\n" the carriage return stands after the trailing blanks, so both have to go: "C=
    // \r\n" must give "", not "\r" or blanks.
    for (const auto& c : cases) text += std::string(c.first) + "\r\n";
    write("bc.cfg", text);
    CFU::AgentConfig config;
    // An empty instance name reads the product's file, bc.cfg, and the result is stored under the
    // empty name.
    ASSERT_TRUE(CFU::ConfigParser::parseConfig("bc", "", &config));
    CFU::InstanceConfig* instance = config.getInstance("");
    ASSERT_NE(instance, nullptr);
    // Runs parallel to cases: keys[i] is looked up and compared with cases[i].second. The loop
    // counts keys, so a case added without its key here goes unchecked.
    const char* const keys[] = {"XSG_SIEBEL_SERVERNAME", "A", "B", "C", "D", "E"};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
        EXPECT_EQ(value(instance, 0, keys[i]), cases[i].second) << cases[i].first;
}

// Four of the six lines are bad, yet the parse succeeds: a bad line costs only itself.
TEST_F(ConfigParserTest, BadLinesAreSkippedWithFileAndLineInTheTrace) {
    write("bc.cfg",
          "ORPHAN=before any section\n"  // 1
          "[S]\n"                        // 2
          "no equals sign here\n"        // 3
          "bad key=x\n"                  // 4
          "[]\n"                         // 5
          "GOOD=1\n");                   // 6
    // Has to exist before the parse, whose messages it collects.
    TraceCapture trace("ERROR");
    CFU::AgentConfig config;
    ASSERT_TRUE(CFU::ConfigParser::parseConfig("bc", "", &config));
    CFU::InstanceConfig* instance = config.getInstance("");
    ASSERT_NE(instance, nullptr);
    // "[]" opens no section and does not close the current one either: GOOD, which follows it,
    // still lands in [S].
    ASSERT_EQ(instance->getNumSections(), 1);
    ASSERT_EQ(instance->getSection(0)->getEntryNames().size(), 1u);
    EXPECT_EQ(value(instance, 0, "GOOD"), "1");

    std::string text = trace.text();
    std::string file = (dir_ / "bc.cfg").string();
    // Lines count from 1. The colon after the number makes the match exact, as ":1:" is not found
    // in ":10:".
    for (int line : {1, 3, 4, 5}) {
        EXPECT_NE(text.find(file + ":" + std::to_string(line) + ":"), std::string::npos) << "line " << line;
    }
    EXPECT_EQ(text.find(file + ":2:"), std::string::npos);
    EXPECT_EQ(text.find(file + ":6:"), std::string::npos);
    EXPECT_EQ(text.find("before any section"), std::string::npos) << "line contents are not traced";
}

// Both files define FROM with different values, so the value read tells which file was used.
TEST_F(ConfigParserTest, FileLookup) {
    write("bc.cfg", "[S]\nFROM=product\n");
    write("bc_one.cfg", "[S]\nFROM=instance\n");
    // from is null where found is false, as the loop goes on before it is read. "../bc_one" must
    // fail outright: taken as an instance without a file, it would give the product's values, as
    // "two" does.
    struct Case {
        const char* product;
        const char* instance;
        bool found;
        const char* from;
    } cases[] = {
        {"bc", "one", true, "instance"},
        {"bc", "two", true, "product"},   // no instance file: the product's
        {"bc", "", true, "product"},
        {"zz", "one", false, nullptr},    // neither file
        {"bc", "../bc_one", false, nullptr},  // no way out of the directory
#ifdef _WIN32
        {"bc", "..\\bc_one", false, nullptr},
        {"bc", "one:stream", false, nullptr},
#endif
        {"", "one", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.product) + "/" + c.instance);
        // Fresh for each case, so that an empty list of names shows that a failed parse added
        // nothing.
        CFU::AgentConfig config;
        ASSERT_EQ(CFU::ConfigParser::parseConfig(c.product, c.instance, &config), c.found);
        if (!c.found) {
            EXPECT_TRUE(config.getInstanceNames().empty());
            continue;
        }
        // The values are stored under the instance asked for, even when they come from the
        // product's file: "two" holds FROM=product.
        CFU::InstanceConfig* instance = config.getInstance(c.instance);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(value(instance, 0, "FROM"), c.from);
    }
    // Both names have a file, so only the null pointer can make this fail.
    EXPECT_FALSE(CFU::ConfigParser::parseConfig("bc", "one", nullptr));
}

TEST_F(ConfigParserTest, DefaultDirectoryIsConfigUnderTheWorkingDirectory) {
    fs::create_directory(dir_ / "config");
    write("config/bc.cfg", "[S]\nFROM=cwd\n");
    // Undoes what SetUp set, so that the default applies.
    UTL1_UnsetEnv("YMF_CONFIG_DIR");
    fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    CFU::AgentConfig config;
    // The result is only kept here and asserted after the working directory is back: a fatal
    // assertion returns at once and would leave the whole process in the temporary directory.
    bool found = CFU::ConfigParser::parseConfig("bc", "x", &config);
    fs::current_path(before);
    ASSERT_TRUE(found);
    EXPECT_EQ(value(config.getInstance("x"), 0, "FROM"), "cwd");
}

// bc.cfg stands ready as a fallback, so a false result shows that an instance file which exists
// but cannot be read ends the lookup. The product's file serves only where there is no instance
// file.
TEST_F(ConfigParserTest, UnreadableFilesAreRefusedWithoutFallingBack) {
    write("bc.cfg", "[S]\nFROM=product\n");
    // A directory in place of the instance file, and a file over 16 MB
    // (sparse, so it costs no disk).
    fs::create_directory(dir_ / "bc_dir.cfg");
    {
        std::ofstream(dir_ / "bc_big.cfg") << "[S]\n";
    }
    // One byte over the limit: 16777217 bytes. Exactly 16777216 are still read, as the end of the
    // test checks.
    fs::resize_file(dir_ / "bc_big.cfg", 16 * 1024 * 1024 + 1);
    for (const char* instance : {"dir", "big"}) {
        CFU::AgentConfig config;
        EXPECT_FALSE(CFU::ConfigParser::parseConfig("bc", instance, &config)) << instance;
    }
    fs::resize_file(dir_ / "bc_big.cfg", 16 * 1024 * 1024);
    CFU::AgentConfig config;
    EXPECT_TRUE(CFU::ConfigParser::parseConfig("bc", "big", &config));
}

#ifndef _WIN32
// The entries become the environment of what the agent starts as root: a
// file another user wrote, or could replace, is not read (nor is the
// product's file read in its place).
TEST_F(ConfigParserTest, AFileAnotherUserCouldChangeIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    // The expected reasons spell this number out, so both must change together.
    const uid_t other = 65534;
    // spoil makes one change to a layout that is otherwise accepted, so each refusal has a single
    // cause. The lambdas capture nothing, which lets them convert to a plain function pointer;
    // other is usable in them as a constant.
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& dir, const fs::path& file);
        bool read;
        const char* reason;  // the refusal's end
    } cases[] = {
        {"root's file in root's directory", [](const fs::path&, const fs::path&) {}, true, nullptr},
        {"written by another user",
         [](const fs::path&, const fs::path& file) { ASSERT_EQ(chown(file.c_str(), other, other), 0); }, false,
         "bc_inst.cfg is owned by uid 65534"},
        {"writable by others", [](const fs::path&, const fs::path& file) { chmod(file.c_str(), 0666); }, false,
         "bc_inst.cfg is writable by its group or others ("},
        {"writable by the group root", [](const fs::path&, const fs::path& file) { chmod(file.c_str(), 0664); },
         false, "bc_inst.cfg is writable by its group or others (its group is "},
        {"an ACL lets another user write it",
         [](const fs::path&, const fs::path& file) {
             // Without ACLs, group write takes the case's place. With one, the mode's group bits
             // show the ACL's mask, so the same reason fits both.
             if (!testsupport::grantByAcl(file, other)) chmod(file.c_str(), 0664);  // no ACLs here
         },
         false, "bc_inst.cfg is writable by its group or others ("},
        {"in another user's directory",
         [](const fs::path& dir, const fs::path&) { ASSERT_EQ(chown(dir.c_str(), other, other), 0); }, false,
         "conf is owned by uid 65534"},
        {"in a directory anyone may write", [](const fs::path& dir, const fs::path&) { chmod(dir.c_str(), 0777); },
         false, "conf is writable by its group or others ("},
        {"in a directory an ACL lets another user write",
         [](const fs::path& dir, const fs::path&) {
             if (!testsupport::grantByAcl(dir, other)) chmod(dir.c_str(), 0775);  // no ACLs here
         },
         false, "conf is writable by its group or others ("},
        {"in a shared directory with the sticky bit",
         [](const fs::path& dir, const fs::path&) { chmod(dir.c_str(), 01777); }, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dir = dir_ / "conf";
        // Takes the previous case's owner, mode and ACL away with the directory.
        fs::remove_all(dir);
        fs::create_directory(dir);
        // Set explicitly, as the mode a new directory or file gets depends on the umask; the same
        // holds for the file below.
        chmod(dir.c_str(), 0755);
        fs::path file = dir / "bc_inst.cfg";
        std::ofstream(file) << "[S]\nXSG_SU_PROGRAM=/tmp/x\n";
        // Offers a fallback that a refused case must not take.
        std::ofstream(dir / "bc.cfg") << "[S]\nFROM=product\n";
        chmod(file.c_str(), 0644);
        c.spoil(dir, file);
        UTL1_PutEnv(("YMF_CONFIG_DIR=" + dir.string()).c_str());

        TraceCapture trace("ERROR");
        CFU::AgentConfig config;
        EXPECT_EQ(CFU::ConfigParser::parseConfig("bc", "inst", &config), c.read);
        std::string text = trace.text();
        // Besides the untouched layout, the sticky directory is read: there another user may add
        // files but not remove or rename root's, so 01777 passes where 0777 does not.
        if (c.read) {
            EXPECT_EQ(value(config.getInstance("inst"), 0, "XSG_SU_PROGRAM"), "/tmp/x");
            EXPECT_EQ(text.find("Refusing"), std::string::npos) << text;
        } else {
            EXPECT_TRUE(config.getInstanceNames().empty());
            // The message names the file even when its directory is the cause. The reason is
            // searched only up to the end of that line, so another message cannot satisfy the
            // check.
            std::string refusal = "Refusing to read configuration file " + file.string() + ": ";
            size_t at = text.find(refusal);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_NE(text.substr(at, text.find('\n', at) - at).find(c.reason), std::string::npos) << text;
        }
    }
    // A directory that does not exist holds no file: nothing to refuse.
    UTL1_PutEnv(("YMF_CONFIG_DIR=" + (dir_ / "none").string()).c_str());
    TraceCapture trace("ERROR");
    CFU::AgentConfig config;
    EXPECT_FALSE(CFU::ConfigParser::parseConfig("bc", "inst", &config));
    EXPECT_EQ(trace.text().find("Refusing"), std::string::npos) << trace.text();
}

// The ciphertext with a key file others can read gives the password away:
// a file that holds an enciphered value and that its group or others may
// read is refused whole, on standard error too; one without such a value
// is read whatever others may read.
TEST_F(ConfigParserTest, AFileWithAnEncipheredValueThatOthersMayReadIsRefused) {
    // Both texts hold the mark. In the first it begins the value, once the blank after "=" is
    // trimmed; in the second "see " comes before it.
    const std::string enciphered = "[S]\nPLAIN=x\nPASS = {AES256:keyfile:a}AAAA\n";
    const std::string marked = "[S]\nPLAIN=x\nNOTE=see {AES256:keyfile:a}later\n";
    // text refers to the two strings above, which outlive the table. refusal must not be null, as
    // its first character is tested.
    struct Case {
        const std::string& text;
        mode_t mode;
        const char* refusal;  // empty: read
    } cases[] = {
        {enciphered, 0600, ""},
        {enciphered, 0400, ""},
        {enciphered, 0644, "readable by its group and others"},
        {enciphered, 0640, "readable by its group"},
        {enciphered, 0604, "readable by others"},
        {enciphered, 0610, "executable by its group"},
        // (one its group or others may write is refused before, by the owner
        // rule: AFileAnotherUserCouldChangeIsRefused)
        {marked, 0644, ""},  // the mark within a value is no enciphered value
    };
    std::string file = (dir_ / "bc_inst.cfg").string();
    for (const Case& c : cases) {
        // The mode shows in decimal: 0600 as 384, 0644 as 420.
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.text);
        // Without this, the file left at 0400 by the second case could not be opened for writing
        // by a user other than root, and write() would not say so.
        fs::remove(file);
        write("bc_inst.cfg", c.text);
        write("bc.cfg", "[S]\nFROM=product\n");
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        // The refusal is expected in the trace although the capture asks for "NONE".
        TraceCapture trace("NONE");
        CFU::AgentConfig config;
        // Held around the parse alone, so that the whole of standard error can be compared for
        // equality.
        testing::internal::CaptureStderr();
        bool read = CFU::ConfigParser::parseConfig("bc", "inst", &config);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal[0] == '\0') {
            EXPECT_TRUE(read);
            EXPECT_EQ(value(config.getInstance("inst"), 0, "PLAIN"), "x");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(read);
            EXPECT_TRUE(config.getInstanceNames().empty());
            std::string refusal = "Refusing to read configuration file " + file +
                                  ": it holds enciphered values and is " + c.refusal + "; chmod 600 " + file + "\n";
            EXPECT_EQ(err, refusal);
            EXPECT_NE(trace.text().find(refusal), std::string::npos) << trace.text();
        }
    }
    // 0600, and an ACL that lets another user read it: refused, the ACL named.
    fs::remove(file);
    write("bc_inst.cfg", enciphered);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    // Ends the test as passed where no ACL can be set, so checks that need none belong above this
    // line.
    if (geteuid() != 0 || !testsupport::grantByAcl(file, 65534, 4)) return;  // no ACLs here
    TraceCapture trace("NONE");
    CFU::AgentConfig config;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CFU::ConfigParser::parseConfig("bc", "inst", &config));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Refusing to read configuration file " + file +
                  ": it holds enciphered values and is readable by other users or groups (an ACL); chmod 600 " + file +
                  "\n");
}
#endif

TEST(CfuStringTest, FindAppendLength) {
    CFU::String s("{AES256:keyfile:a}abc");
    EXPECT_EQ(s.find("{AES256:keyfile:a}", 0), 0u);
    // The mark is 18 characters long, so "abc" starts at 18. A search from 19 sees only "bc" and
    // finds nothing.
    EXPECT_EQ(s.find("abc", 0), 18u);
    EXPECT_EQ(s.find("abc", 19), CFU::String::npos);
    EXPECT_EQ(s.find("zzz"), CFU::String::npos);
    CFU::String t(s);
    // append returns the string itself, so calls chain, and it takes both a C string and a
    // CFU::String. The length is 18 + 3 + 2 = 23.
    t.append("_").append(CFU::String("x"));
    EXPECT_STREQ(t.c_str(), "{AES256:keyfile:a}abc_x");
    EXPECT_EQ(t.length(), 23u);
    EXPECT_EQ(t.size(), t.length());
    // A null pointer makes an empty string.
    EXPECT_STREQ(CFU::String(nullptr).c_str(), "");
}

}  // namespace
