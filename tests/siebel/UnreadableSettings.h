// What a setting holds when the agent could not read it: every reader of the
// Siebel settings (svrmon, diskwatch, cmdexec) must take each of these as
// unset. Written out here rather than taken from siebel/Settings.h, so that
// the tests pin the texts the agent really leaves.
#pragma once

#include <string>
#include <vector>

namespace siebeltest {

inline const std::vector<std::string>& unreadableSettingValues() {
    static const std::vector<std::string> values = {
        "VARIABLE_NOT_SET",                             // the agent found the variable nowhere
        "{AES256:keyfile:a}q83vEjRWeJCrze8SNFZ4kHN1ZWxs",  // enciphered, not deciphered (wrong key file)
        "{AES256:keyfile:a}",                           // the mark alone
    };
    return values;
}

}  // namespace siebeltest
