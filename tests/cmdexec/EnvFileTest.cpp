// The environment-file interpreter, through hooks over a plain map.
#include "cmdexec/EnvFile.h"

#include <gtest/gtest.h>

#include <map>

using namespace cmdexec;

namespace {

// Feeds small environment scripts as text to interpretEnvText and checks the variables they leave
// behind. interpret takes the starting map by value, so each script works on its own copy: the get
// hook looks names up there and answers nullopt for an absent one, the set hook writes there, and
// that copy is the result. A later line of a script therefore sees what an earlier one assigned.
std::map<std::string, std::string> interpret(const std::string& text, std::map<std::string, std::string> vars = {}) {
    EnvFileHooks hooks;
    hooks.get = [&](const std::string& n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    hooks.set = [&](const std::string& n, const std::string& v) { vars[n] = v; };
    interpretEnvText(text, hooks);
    return vars;
}

TEST(EnvFileTest, AssignmentsReferencesAndExport) {
    auto v = interpret("SIEBEL_ROOT=/u01/siebsrvr\nexport SIEBEL_ROOT\nA=${B}/lib:${C}\nD=${NOPE}x\nE=$B/y\n",
                       {{"B", "/b"}, {"C", "c"}});
    EXPECT_EQ(v["SIEBEL_ROOT"], "/u01/siebsrvr");
    EXPECT_EQ(v["A"], "/b/lib:c");
    EXPECT_EQ(v["D"], "x");
    EXPECT_EQ(v["E"], "/b/y");
    // The export line must not leave a variable of that name; count looks without inserting, where
    // v["export"] would create an empty entry.
    EXPECT_EQ(v.count("export"), 0u);
}

TEST(EnvFileTest, QuotesAreKeptAndGroupBlanks) {
    // The blank inside the quotes does not end A's value, while the semicolon ends B's.
    auto v = interpret("A=\"x y\"\nB='q'; export B\nF=1");
    EXPECT_EQ(v["A"], "\"x y\"");
    EXPECT_EQ(v["B"], "'q'");
    EXPECT_EQ(v["F"], "1");  // a last line without newline is not lost
}

TEST(EnvFileTest, CommentsNeverChangeVariables) {
    // The # in a#b follows no blank and stays in the value; the one after /good cuts off the rest
    // of its line.
    auto v = interpret("# PATH=/evil\nPATH=/good # PATH=/evil2\nX=a#b\n#if [ a = a ] then\nY=1\n",
                       {{"PATH", "/orig"}});
    EXPECT_EQ(v["PATH"], "/good");
    EXPECT_EQ(v["X"], "a#b");
    EXPECT_EQ(v["Y"], "1");
}

TEST(EnvFileTest, ConditionsWithThenOnTheLineElseAndFi) {
    struct {
        const char* script;
        // The value of R afterwards, or "unset" where no branch assigned it, as with the operator
        // ~, which runs neither then nor else.
        const char* expected;
    } cases[] = {
        {"if [ \"${L}\" = \"enu\" ]; then\nR=then\nelse\nR=else\nfi\n", "then"},
        {"if [ ${L} != enu ] then\nR=then\nelse\nR=else\nfi\n", "else"},
        {"if [ ${L} == enu ]\nthen\nR=then\nfi\n", "then"},
        {"if [ ${L} = deu ]; then\nR=then\nfi\nR2=after\n", "unset"},
        {"if [ a < b ]; then R=lt; fi\n", "lt"},
        {"if [ a ~ b ]; then R=then; else R=else; fi\n", "unset"},
    };
    for (const auto& c : cases) {
        auto v = interpret(c.script, {{"L", "enu"}});
        std::string r = v.count("R") ? v["R"] : "unset";
        EXPECT_EQ(r, c.expected) << c.script;
    }
    // A false branch ends at fi: what follows runs.
    auto v = interpret("if [ x = y ]; then\nPATH=/bad\nfi\nPATH=/after\n", {{"PATH", "/orig"}});
    EXPECT_EQ(v["PATH"], "/after");
    auto w = interpret("if [ x = y ]; then\nPATH=/bad\nfi\nZ=1\n", {{"PATH", "/orig"}});
    EXPECT_EQ(w["PATH"], "/orig");
    EXPECT_EQ(w["Z"], "1");
}

TEST(EnvFileTest, SelfDoublingReferencesStopGrowing) {
    // Each line quadruples A: unchecked, 20 lines would need 4^20 bytes.
    std::string script = "A=xxxxxxxxxxxxxxxx\n";
    // 16 characters times 4 per line reach 1 MiB after 8 lines, so the other 12 push against the
    // limit.
    for (int i = 0; i < 20; i++) script += "A=$A$A$A$A\n";
    script += "B=${A}b\nC=done\n";
    auto v = interpret(script);
    EXPECT_LE(v["A"].size(), 1024u * 1024);
    EXPECT_EQ(v["B"], "b");  // references past the limit are left empty
    EXPECT_EQ(v["C"], "done");
}

TEST(EnvFileTest, GarbageIsHarmless) {
    // A=1 comes last, so it is set only if no stray word left a skipped branch open and the
    // unterminated quote ended with its line.
    auto v = interpret("${\n$\n=\n;;;\nfi\nelse\nthen\nif\nfi\n\"unterminated\nA=1\n");
    EXPECT_EQ(v["A"], "1");
}

}  // namespace
