// zvw::openOwnFile: see zvw_file.h.
#include "platform/baseservices/zvw_file.h"

#include <errno.h>

#include "process/OwnFile.h"

namespace zvw {

int openOwnFile(const std::string& path, int flags, int mode, bool* refusedLink) {
    int fd = OwnFile::open(path, flags, mode);
    // errno means something only after a failed open, so fd is tested first; success sets the flag
    // to false.
    if (refusedLink != nullptr) *refusedLink = fd < 0 && errno == ELOOP;
    return fd;
}

}  // namespace zvw
