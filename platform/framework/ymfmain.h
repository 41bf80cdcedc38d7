// The run of the framework (ymfmain, ymf.h): what the rest of the framework
// asks of it.
#pragma once

namespace ymf {

// Whether YMF_CONTROL_SOCKET chooses the control socket's path; the default
// one's directory is the framework's own to make and narrow.
bool ControlSocketChosen();

}  // namespace ymf
