// National language. A locale handle is a code set name: the process locale's
// (read once; the process's own locale is left alone so that number
// formatting elsewhere does not change) or one a caller names. Local text is
// converted by the operating system's converter (iconv, or the Windows code
// pages); UTF-8 and UTF-16 by our own strict converter, the same everywhere.
#include "platform/nls/txc2.h"

#include <string.h>

#include <map>
#include <string>

#include "platform/nls/nls_internal.h"
#include "platform/nls/utf.h"
#include "process/Mutex.h"

using namespace nls;

namespace {

struct Locale {
    std::string codeset;
};

const Locale* defaultLocale() {
    static const Locale* l = new Locale{processCodeset()};
    return l;
}

// The locales of explicit code set names; their handles live as long as the
// process.
Mutex namedMutex;
std::map<std::string, Locale>& namedLocales() REQUIRES(namedMutex) {
    static auto* named = new std::map<std::string, Locale>;
    return *named;
}

bool utfForm(int codePage, UtfForm* form) {
    switch (codePage) {
        case TXC2_CP_UTF8:
            *form = UTF_8;
            return true;
        case TXC2_CP_UTF16LE:
            *form = UTF_16LE;
            return true;
        default:
            return false;
    }
}

}  // namespace

TXC2_Locale TXC2_GetLocale(int category, const char* name, int flags, int* status) {
    (void)category;
    (void)flags;
    const Locale* l = defaultLocale();
    if (name != nullptr && *name != '\0') {
        MutexLock hold(&namedMutex);
        l = &namedLocales().emplace(name, Locale{name}).first->second;
    }
    if (status != nullptr) *status = 0;
    return const_cast<Locale*>(l);
}

int TXC2_toUTF8(TXC2_Locale locale, const char* source, int sourceLength, char* target, int targetCapacity,
                int* error) {
    int ignored;
    if (error == nullptr) error = &ignored;
    if (source == nullptr || sourceLength < 0) {
        *error = TXC2_BAD_ARGUMENT;
        return -1;
    }
    if (target == nullptr || targetCapacity < 1) {
        *error = TXC2_TOO_SMALL;
        return -1;
    }
    const Locale* l = locale != nullptr ? static_cast<const Locale*>(locale) : defaultLocale();
    size_t n = (size_t)sourceLength;
    if (n > 0 && source[n - 1] == '\0') n--;  // the length counts the terminator
    size_t written = 0;
    *error = localToUtf8(l->codeset, source, n, target, (size_t)targetCapacity - 1, &written);
    target[written] = '\0';  // terminated within the capacity whatever happened
    return *error == TXC2_OK ? (int)written : -1;
}

int TXC2_TranslateString(int targetCodePage, char* target, int targetCapacity, int sourceCodePage, const void* source,
                         int sourceLength, int* converted, int flags, int* error) {
    (void)flags;
    int ignored;
    if (error == nullptr) error = &ignored;
    if (converted != nullptr) *converted = 0;
    UtfForm to, from;
    if (!utfForm(targetCodePage, &to) || !utfForm(sourceCodePage, &from) || source == nullptr || sourceLength < 0) {
        *error = TXC2_BAD_ARGUMENT;
        return -1;
    }
    size_t terminator = to == UTF_16LE ? 2 : 1;
    if (target == nullptr || targetCapacity < (int)terminator) {
        *error = TXC2_TOO_SMALL;
        return -1;
    }
    // Drop the source's terminator: one byte for UTF-8, two for UTF-16.
    size_t width = from == UTF_16LE ? 2 : 1;
    const char* in = static_cast<const char*>(source);
    size_t n = (size_t)sourceLength;
    if (n >= width && memcmp(in + n - width, "\0\0", width) == 0) n -= width;
    size_t written = 0;
    UtfResult r = convertUtf(from, in, n, to, target, (size_t)targetCapacity - terminator, &written);
    memset(target + written, 0, terminator);
    if (r != UTF_OK) {
        *error = r == UTF_TOO_SMALL ? TXC2_TOO_SMALL : TXC2_INVALID_INPUT;
        return -1;
    }
    *error = TXC2_OK;
    if (converted != nullptr) *converted = (int)written;
    return (int)written;
}
