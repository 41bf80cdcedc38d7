// The Siebel administrator password of svrmon and the one function through
// which every text that may hold it is traced: the password never reaches a
// trace, whatever the class bits.
//
// Tests: tests/svrmon/SrvrmgrQueryTest.cpp (the masker itself:
// tests/process/ShellTextTest.cpp).
#pragma once

#include <string>

// Remembers the password (once, before the threads start); null counts as empty.
void xsgSetPassword(const char* password);
// The password as set (adminPw); "" before xsgSetPassword.
const char* xsgGetPassword();

// text for a trace: every occurrence of a non-empty password replaced by
// asterisks, and the shell word after each password option ("/p") too, so a
// password that is empty, quoted or equal to another value is still hidden
// (ShellText::SecretMasker).
std::string xsgMaskPassword(const char* text);

// Stands for the password in the copy of a command that is built for traces.
extern const char XSG_PASSWORD_PLACEHOLDER[];
