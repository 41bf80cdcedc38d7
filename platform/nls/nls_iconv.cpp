// The process locale and local code-page conversions through iconv: see
// nls_internal.h.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include "platform/nls/nls_internal.h"

namespace nls {

// Takes the code set name from the locale the environment selects, and converts text in a named
// code set to UTF-8 through iconv, with a descriptor opened and closed within each call.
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

int localToUtf8(const std::string& codeset, const char* in, size_t length, char* out, size_t capacity,
                size_t* written) {
    *written = 0;
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == (iconv_t)-1) return TXC2_NO_CONVERTER;
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = length;
    char* outPtr = out;
    size_t outLeft = capacity;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc != (size_t)-1) rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // flush shift state
    // iconv_close may change errno, so the cause of a failure is kept first. E2BIG alone means a
    // full target; EILSEQ and EINVAL, the latter for input cut inside a character, count as
    // invalid input.
    int saved = errno;
    iconv_close(cd);
    *written = (size_t)(outPtr - out);
    if (rc == (size_t)-1) return saved == E2BIG ? TXC2_TOO_SMALL : TXC2_INVALID_INPUT;
    return TXC2_OK;
}

}  // namespace nls
