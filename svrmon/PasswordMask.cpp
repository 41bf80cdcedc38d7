/*
 * Keeps one administrator password and a masker loaded with it, so text masked for a trace hides
 * the current password.
 */
#include "svrmon/PasswordMask.h"

#include "process/ShellText.h"

const char XSG_PASSWORD_PLACEHOLDER[] = "********";

namespace {

std::string adminPw;

// The password itself and the word after each password option.
ShellText::SecretMasker& masker() {
    static ShellText::SecretMasker instance(ShellText::SecretMasker::KnownSecrets |
                                            ShellText::SecretMasker::OptionWords);
    return instance;
}

}  // namespace

void xsgSetPassword(const char* password) {
    adminPw = password == nullptr ? "" : password;
    masker().clearSecrets();
    masker().addSecret(adminPw);
}

// Points into adminPw, so the next xsgSetPassword call can leave it dangling.
const char* xsgGetPassword() { return adminPw.c_str(); }

std::string xsgMaskPassword(const char* text) { return masker().mask(text == nullptr ? "" : text); }
