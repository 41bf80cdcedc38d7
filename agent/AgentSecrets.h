// The secrets the agent holds: the values it deciphers from its
// configuration and the Siebel administrator's password in its environment.
// A text that may show one of them (the output of a take-action command)
// passes through maskAgentSecrets before it is traced (traceableText, which
// also escapes and cuts it); the masking is the one secret masker's
// (ShellText::SecretMasker): known secrets, the word after a password
// option, and password settings.
//
// Tests: tests/agent/TaskLibraryTest.cpp.
#pragma once

#include <stddef.h>

#include <string>

// Remembers a secret value (an empty one is ignored). Any thread.
void addAgentSecret(const std::string& value);

// text with every known secret hidden; the administrator's password is
// looked up in the environment at each call. Any thread.
std::string maskAgentSecrets(const std::string& text);

// Text that came from outside (an operator's action text and what it fills
// in, a command's output, a request's filter values, a row's texts) as a
// trace line may carry it: secrets hidden, then control characters escaped
// and the text cut at limit bytes (ShellText::printable), so that it can
// neither forge trace lines nor drive a terminal. Any thread.
const size_t kTraceExcerpt = 512;
std::string traceableText(const std::string& text, size_t limit = kTraceExcerpt);
std::string traceableText(const char* text, size_t limit = kTraceExcerpt);
