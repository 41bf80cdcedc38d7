// QUILLAN_HOME among the system environment variables in the registry, read
// under wine: the buffer bounds the two programs read it with, a value taken
// as it stands, and a missing one.
#include "siebel/RegistryHome.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The key is machine-wide and the value's name is fixed, so the tests need write access to it, and
// two runs at once on one registry would see each other's value.
const char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Sets QUILLAN_HOME in the registry while alive (type and bytes as given).
class RegistryValue {
public:
    // The bytes are stored at exactly the size given, so a caller decides whether the stored text
    // ends in a terminator.
    RegistryValue(DWORD type, const std::string& bytes) {
        EXPECT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "QUILLAN_HOME", type, bytes.data(), (DWORD)bytes.size()),
                  ERROR_SUCCESS);
    }
    // Deletes the value instead of putting an earlier one back; a QUILLAN_HOME set before the test
    // is lost.
    ~RegistryValue() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "QUILLAN_HOME"); }
};

// Built with a count because appending the literal "\0" would add nothing: a C string ends at its
// first zero.
std::string terminated(const std::string& text) { return text + std::string(1, '\0'); }

TEST(RegistryHomeTest, AValueThatFitsTheBufferIsFoundAsItStands) {
    {
        // The inner block deletes this value before the loop below sets its own.
        RegistryValue value(REG_EXPAND_SZ, terminated("%SystemDrive%\\quillan"));
        siebel::RegistryHome home = siebel::readRegistryHome(260);
        EXPECT_EQ(home.result, siebel::RegistryHome::Found);
        EXPECT_EQ(home.value, "%SystemDrive%\\quillan");
        // 21 characters and the terminator; an expanded %SystemDrive% would change both the text
        // and this size.
        EXPECT_EQ(home.size, 22u);
    }
    // The text and one terminator must fit, whether or not the terminator is stored: 259 + 1 fits
    // 260, while 260 characters fail even when stored without one.
    struct {
        size_t length;
        bool withTerminator;
        unsigned long buffer;
        bool found;
    } cases[] = {
        {259, true, 260, true},   {260, true, 260, false},   {260, false, 260, false}, {259, false, 260, true},
        {1023, true, 1024, true}, {1024, true, 1024, false}, {1023, false, 1024, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.withTerminator ? " terminated in " : " in ") +
                     std::to_string(c.buffer));
        std::string text(c.length, 'h');
        RegistryValue value(REG_SZ, c.withTerminator ? terminated(text) : text);
        siebel::RegistryHome home = siebel::readRegistryHome(c.buffer);
        EXPECT_EQ(home.result, c.found ? siebel::RegistryHome::Found : siebel::RegistryHome::NotFound);
        EXPECT_EQ(home.value, c.found ? text : std::string());
    }
}

TEST(RegistryHomeTest, AMissingOrNonTextValueIsNotFound) {
    // The result is ignored, since the value may well not be there.
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "QUILLAN_HOME");
    EXPECT_EQ(siebel::readRegistryHome(260).result, siebel::RegistryHome::NotFound);
    RegistryValue number(REG_DWORD, std::string(4, '\1'));
    EXPECT_EQ(siebel::readRegistryHome(260).result, siebel::RegistryHome::NotFound);
}

}  // namespace
