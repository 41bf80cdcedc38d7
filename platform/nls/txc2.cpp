// National language through iconv. A locale handle is the code set name of
// the process locale (LC_ALL, LC_CTYPE, LANG), read once; the process's own
// locale is left alone so that number formatting elsewhere does not change.
#include "platform/nls/txc2.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <pthread.h>

#include <map>
#include <string>

namespace {

enum { TXC2_OK = 0, TXC2_BAD_ARGUMENT = 1, TXC2_NO_CONVERTER = 2, TXC2_INVALID_INPUT = 3, TXC2_TOO_SMALL = 4 };

struct Locale {
    std::string codeset;
};

std::string processCodeset() {
    std::string codeset = "ANSI_X3.4-1968";
    locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (loc != (locale_t)0) {
        const char* cs = nl_langinfo_l(CODESET, loc);
        if (cs != nullptr && *cs != '\0') codeset = cs;
        freelocale(loc);
    }
    return codeset;
}

const Locale* defaultLocale() {
    static const Locale* l = new Locale{processCodeset()};
    return l;
}

const char* codePageName(int codePage) {
    switch (codePage) {
        case TXC2_CP_UTF8:
            return "UTF-8";
        case TXC2_CP_UTF16LE:
            return "UTF-16LE";
        default:
            return nullptr;
    }
}

// Converts inLength bytes and terminates the result with as many NUL bytes as
// the target code set needs; never writes past capacity. Returns the bytes
// written without the terminator, or -1 with *error set.
int convert(const char* from, const char* to, const char* in, size_t inLength, char* out, int capacity,
            size_t terminatorWidth, int* error) {
    if (out == nullptr || capacity < (int)terminatorWidth) {
        *error = TXC2_TOO_SMALL;
        return -1;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        *error = TXC2_NO_CONVERTER;
        out[0] = '\0';
        return -1;
    }
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inLength;
    char* outPtr = out;
    size_t outLeft = (size_t)capacity - terminatorWidth;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc != (size_t)-1) rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // flush shift state
    int saved = errno;
    iconv_close(cd);
    memset(outPtr, 0, terminatorWidth);
    if (rc == (size_t)-1) {
        *error = saved == E2BIG ? TXC2_TOO_SMALL : TXC2_INVALID_INPUT;
        return -1;
    }
    *error = TXC2_OK;
    return (int)(outPtr - out);
}

}  // namespace

TXC2_Locale TXC2_GetLocale(int category, const char* name, int flags, int* status) {
    (void)category;
    (void)flags;
    const Locale* l = defaultLocale();
    if (name != nullptr && *name != '\0') {  // an explicit code set name; handles live as long as the process
        static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        static std::map<std::string, Locale>* named = new std::map<std::string, Locale>;
        pthread_mutex_lock(&mutex);
        l = &named->emplace(name, Locale{name}).first->second;
        pthread_mutex_unlock(&mutex);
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
    const Locale* l = locale != nullptr ? static_cast<const Locale*>(locale) : defaultLocale();
    size_t n = (size_t)sourceLength;
    if (n > 0 && source[n - 1] == '\0') n--;  // the length counts the terminator
    return convert(l->codeset.c_str(), "UTF-8", source, n, target, targetCapacity, 1, error);
}

int TXC2_TranslateString(int targetCodePage, char* target, int targetCapacity, int sourceCodePage, const void* source,
                         int sourceLength, int* converted, int flags, int* error) {
    (void)flags;
    int ignored;
    if (error == nullptr) error = &ignored;
    const char* to = codePageName(targetCodePage);
    const char* from = codePageName(sourceCodePage);
    if (to == nullptr || from == nullptr || source == nullptr || sourceLength < 0) {
        *error = TXC2_BAD_ARGUMENT;
        return -1;
    }
    // Drop the source's terminator: one byte for UTF-8, two for UTF-16.
    size_t width = sourceCodePage == TXC2_CP_UTF16LE ? 2 : 1;
    const char* in = static_cast<const char*>(source);
    size_t n = (size_t)sourceLength;
    if (n >= width && memcmp(in + n - width, "\0\0", width) == 0) n -= width;
    int written = convert(from, to, in, n, target, targetCapacity, targetCodePage == TXC2_CP_UTF16LE ? 2 : 1, error);
    if (converted != nullptr) *converted = written < 0 ? 0 : written;
    return written;
}
