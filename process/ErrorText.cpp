/*
 * Gives the platform's message for the number passed in, reading no errno itself.
 */
#include "process/ErrorText.h"

#include <string.h>

#ifdef _WIN32
#include "process/win/WideText.h"
#endif

namespace ErrorText {

std::string of(int error) {
#ifdef _WIN32
    std::string text = WideText::systemMessage((unsigned long)error);
    return text.empty() ? "Winsock error " + std::to_string(error) : text;
#else
    // Copied into the returned string, since a later strerror call may overwrite its buffer.
    return strerror(error);
#endif
}

}  // namespace ErrorText
