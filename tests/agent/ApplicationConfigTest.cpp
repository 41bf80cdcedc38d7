// The "appl" and "env_variable" elements: agent identity and the export of
// the framework configuration, enciphered values included.
#include <gtest/gtest.h>

#include <string>

#include "agent/AgentEnvironmentXMLConfigParser.h"
#include "agent/AgentInfo.h"
#include "agent/ApplicationXMLConfigParser.h"
#include "agent/XMLConfigParser.h"
#include "platform/crypto/vlt.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

const char kPlain[] = "pl41n-s3cret-value";

// Each test gets its own configuration directory, key file and instance name. Members are built in
// declaration order before SetUp runs, so environment_ exists before SetUp or load changes a
// variable.
class ApplicationConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        UTL1_PutEnv(("YMF_CONFIG_DIR=" + dir_.path().string()).c_str());
        UTL1_PutEnv(("YMF_KEYFILE=" + dir_.writePrivate("agent.key", "test key material\n")).c_str());
        // instanceName is a global that outlives a test, so it is set again each time; otherwise
        // the empty name one test gives it would reach the next.
        instanceName.copy("I");
    }
    // Parses an agent configuration file holding document.
    void load(const std::string& document) {
        // Set up files, variables and instanceName before calling this, since the exports happen
        // during initFromFile. A failed ASSERT_TRUE leaves only this helper, and the calling test
        // goes on to its own checks.
        std::string path = dir_.write("agent.xml", document);
        UTL1_PutEnv(("AGENT_REF_FILE=" + path).c_str());
        ASSERT_TRUE(initFromFile(path.c_str()));
    }
    // Needs the key file that SetUp names. It returns a value, so it can use EXPECT but not
    // ASSERT; the text is copied before VLT_Free releases the buffer.
    static std::string encipher(const char* plain) {
        char* value = nullptr;
        EXPECT_EQ(VLT_Encrypt(plain, &value), 0);
        std::string s = value != nullptr ? value : "";
        VLT_Free(value);
        return s;
    }

    EnvironmentSnapshot environment_;
    ConfigTempDir dir_;
};

// The name drives the lookups: ABCD gives product code ABC and, with instance I, the file
// bc_I.cfg, made of the second and third letters in lower case.
const char kAppl[] =
    "<agent><appl name=\"ABCD\" nodeType=\"SBL\" hostName=\"h\" hostType=\"ht\" affinity=\"%AFF\" "
    "agentVersion=\"AV\" version=\"6.2\" service=\"S\" internalAgentVersion=\"6\"/></agent>";

TEST_F(ApplicationConfigTest, ExportsIdentityAndFrameworkConfiguration) {
    dir_.write("bc_I.cfg",
               "[S:id1]\nE=v1\nF=f1\n"
               "[T]\nPLAIN=bare\n"
               "[S:id2]\nE=v2 = with sign \n");
    load(kAppl);

    EXPECT_STREQ(applicationName.getText(), "ABCD");
    EXPECT_STREQ(internalAgentVersion.getText(), "6");
    EXPECT_STREQ(hostType.getText(), "ht");
    EXPECT_STREQ(agentInfo.applicationName, "ABCD");
    EXPECT_STREQ(agentInfo.nodeType, "SBL");
    EXPECT_STREQ(agentInfo.affinity, "%AFF");
    EXPECT_STREQ(agentInfo.agentVersion, "AV");
    EXPECT_STREQ(agentInfo.version, "6.2");
    EXPECT_STREQ(agentInfo.serviceName, "S_I");
    EXPECT_STREQ(agentInfo.instanceName, "I");

    // A section with a label numbers its keys by its place among its namesakes, so E of [S:id2]
    // becomes E_2 and no bare E appears. A section without one exports its keys unnumbered and
    // gets no count. A value starts after the first equals sign and loses its trailing blank.
    const std::pair<const char*, const char*> expected[] = {
        {"QWEGN_SUBSYSTEM_ID", "I"},
        {"XDP_PRODUCT_CODE", "ABC"},
        {"ABC_INSTANCE_NAME", "I"},
        {"ABC_S_IDLABEL_1", "id1"},
        {"E_1", "v1"},
        {"F_1", "f1"},
        {"ABC_S_IDLABEL_2", "id2"},
        {"E_2", "v2 = with sign"},
        {"ABC_S_COUNT", "2"},
        {"PLAIN", "bare"},
        {"ABC_T_COUNT", "<unset>"},
        {"ABC_T_IDLABEL_1", "<unset>"},
        {"E", "<unset>"},
        {"F_2", "<unset>"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(env(name), value) << name;
}

TEST_F(ApplicationConfigTest, EmptyInstanceNameUsesTheProductFile) {
    instanceName.copy("");
    // With no instance name the file name has no suffix either: bc.cfg, not bc_I.cfg.
    dir_.write("bc.cfg", "[G]\nFROM=product\n");
    load(kAppl);
    EXPECT_STREQ(agentInfo.serviceName, "S");
    EXPECT_STREQ(agentInfo.instanceName, "");
    EXPECT_EQ(env("QWEGN_SUBSYSTEM_ID"), "<unset>");
    EXPECT_EQ(env("ABC_INSTANCE_NAME"), "<unset>");
    EXPECT_EQ(env("FROM"), "product");
}

TEST_F(ApplicationConfigTest, MissingFrameworkConfigurationExportsNothing) {
    // No bc_I.cfg exists here, yet loading succeeds: the subsystem id does not depend on that
    // file, while the product code does.
    load(kAppl);
    EXPECT_STREQ(agentInfo.serviceName, "S_I");
    EXPECT_EQ(env("QWEGN_SUBSYSTEM_ID"), "I");
    EXPECT_EQ(env("XDP_PRODUCT_CODE"), "<unset>");
}

TEST_F(ApplicationConfigTest, NestedElementIsReadAsAnotherAppl) {
    dir_.write("bc_I.cfg", "[G]\nWHO=first\n");
    dir_.write("yz_I.cfg", "[G]\nWHO=second\n");
    // The inner element's own name, x, is not looked at. Both files are read in turn, so WHO from
    // yz_I.cfg replaces the one from bc_I.cfg.
    load("<appl name=\"ABCD\" service=\"S\" nodeType=\"N\"><x name=\"XYZW\" service=\"Q\"/></appl>");
    EXPECT_STREQ(agentInfo.applicationName, "XYZW");
    EXPECT_STREQ(agentInfo.serviceName, "Q_I");
    EXPECT_STREQ(agentInfo.nodeType, "");  // absent attributes empty the old values
    EXPECT_EQ(env("XDP_PRODUCT_CODE"), "XYZ");
    EXPECT_EQ(env("WHO"), "second");
}

TEST_F(ApplicationConfigTest, EncipheredValuesAreDecipheredAndNeverTraced) {
    std::string secret = encipher(kPlain);
    // NOTE holds the cipher prefix in mid-value; only a value that begins with it is deciphered.
    dir_.writePrivate("bc_I.cfg", "[G]\nPASS=" + secret + "\nNOTE=see {AES256:keyfile:a}later\n");
    TraceCapture trace("ALL");
    load(kAppl);
    EXPECT_EQ(env("PASS"), kPlain);
    EXPECT_EQ(env("NOTE"), "see {AES256:keyfile:a}later");
    std::string text = trace.text();
    // Shows that the trace did cover the deciphering, without which the two absence checks below
    // would prove nothing.
    EXPECT_NE(text.find("Unscrambling field: PASS"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPlain), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(ApplicationConfigTest, UndecipherableValueIsNotExported) {
    // Must come before the key file variable is unset, as enciphering needs the key too.
    std::string secret = encipher(kPlain);
    dir_.writePrivate("bc_I.cfg", "[G]\nPASS=" + secret + "\nBROKEN={AES256:keyfile:a}not*base64\nOTHER=fine\n");
    UTL1_UnsetEnv("YMF_KEYFILE");  // no key: nothing can be deciphered
    TraceCapture trace("ALL");
    load(kAppl);
    EXPECT_EQ(env("PASS"), "<unset>");
    EXPECT_EQ(env("BROKEN"), "<unset>");
    // One value that fails does not stop the properties after it.
    EXPECT_EQ(env("OTHER"), "fine");
    std::string text = trace.text();
    EXPECT_NE(text.find("Cannot decipher the value of property PASS"), std::string::npos) << text;
    EXPECT_NE(text.find("Cannot decipher the value of property BROKEN"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPlain), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(ApplicationConfigTest, EnvVariableIsReexported) {
    UTL1_UnsetEnv("CFGTEST_UNSET");
    UTL1_PutEnv(("CFGTEST_SECRET=" + encipher(kPlain)).c_str());
    UTL1_PutEnv("CFGTEST_PLAIN=as is");
    TraceCapture trace("ALL");
    // The last element has no name attribute and must not make the load fail.
    load("<cfg><env_variable name=\"CFGTEST_UNSET\"/><env_variable name=\"CFGTEST_SECRET\"/>"
         "<env_variable name=\"CFGTEST_PLAIN\"><other name=\"CFGTEST_IGNORED\"/></env_variable>"
         "<env_variable/></cfg>");
    // A variable without a value is exported with this literal text, unlike CFGTEST_IGNORED, which
    // stays absent.
    EXPECT_EQ(env("CFGTEST_UNSET"), "VARIABLE_NOT_SET");
    EXPECT_EQ(env("CFGTEST_SECRET"), kPlain);
    EXPECT_EQ(env("CFGTEST_PLAIN"), "as is");
    EXPECT_EQ(env("CFGTEST_IGNORED"), "<unset>");  // only env_variable tags count
    std::string text = trace.text();
    EXPECT_NE(text.find("Could not find any value for the variable CFGTEST_UNSET"), std::string::npos) << text;
    EXPECT_EQ(text.find(kPlain), std::string::npos) << text;
}

}  // namespace
