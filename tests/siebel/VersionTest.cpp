// The version text's parts and the 6.3 rule of srvrmgr's password.
#include "siebel/Version.h"

#include <gtest/gtest.h>

namespace {

// Puts version texts through three siebel functions: the one that splits a text into parts and
// numbers, the one that says whether a text is a version, and the one that decides where the
// password goes. Each test runs its own cases and shares no state with the others.
TEST(VersionTest, PartsAndTheirNumbers) {
    struct {
        const char* text;
        std::vector<std::string> parts;
        int ver, rel, mod;
    } cases[] = {
        {"7.7.1", {"7", "7", "1"}, 7, 7, 1},
        {"8", {"8"}, 8, 0, 0},
        {"", {}, 0, 0, 0},
        {"6.3", {"6", "3"}, 6, 3, 0},
        {"8.1.1.11", {"8", "1", "1"}, 8, 1, 1},
        {"x.y", {"x", "y"}, 0, 0, 0},
        {"7.7.", {"7", "7", ""}, 7, 7, 0},
        {"8.1b.2", {"8", "1b", "2"}, 8, 1, 2},
        {"99999999999.1", {"99999999999", "1"}, 2147483647, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        siebel::Version version = siebel::splitVersion(c.text);
        EXPECT_EQ(version.parts, c.parts);
        EXPECT_EQ(version.ver, c.ver);
        EXPECT_EQ(version.rel, c.rel);
        EXPECT_EQ(version.mod, c.mod);
    }
}

TEST(VersionTest, AVersionIsPointedPartsThatBeginWithADigit) {
    for (const char* text : {"8", "8.1.1", "7.7.2.12", "6.3", "8.1.1 SIA", "17.0"})
        EXPECT_TRUE(siebel::isVersion(text)) << text;
    // One bad part is enough to refuse the text: an empty one, or one that begins with a letter, a
    // space or a line break.
    for (const char* text : {"", "eight", "v8.1", "8.", ".8", "8..1", "8.x", " 8.1", "8.\n1"})
        EXPECT_FALSE(siebel::isVersion(text)) << text;
}

// The rows "5.0" and "" show that the rule is not simply "older than 6.3". "6" falls under it
// because its missing release counts as 0.
TEST(VersionTest, OnlySixBeforeSixThreeTakesThePasswordOnItsCommandLine) {
    struct {
        const char* version;
        bool onCommandLine;
    } cases[] = {{"6.2.1", true}, {"6.0", true}, {"6", true},    {"6.3", false}, {"6.3.1", false},
                 {"7.7.2", false}, {"8.1.1", false}, {"5.0", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(siebel::passwordOnCommandLine(c.version), c.onCommandLine) << c.version;
}

}  // namespace
