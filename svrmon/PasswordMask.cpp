#include "svrmon/PasswordMask.h"

#include <string.h>

const char XSG_PASSWORD_PLACEHOLDER[] = "********";

namespace {

std::string adminPw;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index just past the shell word that starts at `at` (quotes and backslashes
// taken as the shell takes them).
size_t wordEnd(const std::string& text, size_t at) {
    char quote = 0;
    while (at < text.size()) {
        char c = text[at];
        if (quote != 0) {
            if (c == quote) quote = 0;
            else if (quote == '"' && c == '\\' && at + 1 < text.size()) at++;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && at + 1 < text.size()) {
            at++;
        } else if (isBlank(c) || c == ';') {
            break;
        }
        at++;
    }
    return at;
}

}  // namespace

void xsgSetPassword(const char* password) { adminPw = password == nullptr ? "" : password; }

const char* xsgGetPassword() { return adminPw.c_str(); }

std::string xsgMaskPassword(const char* text) {
    std::string masked = text == nullptr ? "" : text;
    if (!adminPw.empty()) {
        for (size_t at = masked.find(adminPw); at != std::string::npos; at = masked.find(adminPw, at)) {
            masked.replace(at, adminPw.size(), adminPw.size(), '*');
            at += adminPw.size();
        }
    }
    for (size_t at = masked.find("/p"); at != std::string::npos; at = masked.find("/p", at + 2)) {
        bool optionStart = at == 0 || isBlank(masked[at - 1]);
        size_t word = at + 2;
        if (!optionStart || word >= masked.size() || !isBlank(masked[word])) continue;
        while (word < masked.size() && (masked[word] == ' ' || masked[word] == '\t')) word++;
        size_t end = wordEnd(masked, word);
        for (size_t i = word; i < end; i++) masked[i] = '*';
    }
    return masked;
}
