// The secrets the agent holds: the values it deciphers from its
// configuration and the Siebel administrator's password in its environment.
// A text that may show one of them (the output of a take-action command)
// passes through maskAgentSecrets before it is traced; the masking is the
// one secret masker's (ShellText::SecretMasker): known secrets, the word
// after a password option, and password settings.
//
// Tests: tests/agent/TaskLibraryTest.cpp.
#pragma once

#include <string>

// Remembers a secret value (an empty one is ignored). Any thread.
void addAgentSecret(const std::string& value);

// text with every known secret hidden; the administrator's password is
// looked up in the environment at each call. Any thread.
std::string maskAgentSecrets(const std::string& text);
