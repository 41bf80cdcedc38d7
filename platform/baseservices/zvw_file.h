// Flags for open() of a file a program keeps for itself (trace, configuration,
// key files): never inherited by a child program, and on Windows read and
// written as bytes, without text-mode translation.
#pragma once

#include <fcntl.h>

#ifdef _WIN32
#define ZVW_O_PRIVATE (O_BINARY | O_NOINHERIT)
#else
#define ZVW_O_PRIVATE O_CLOEXEC
#endif
