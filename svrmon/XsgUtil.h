// Small helpers every part of svrmon uses: the bounded text buffers in which
// commands, file names and paths are built, and allocation with a trace on
// failure.
//
// Tests: tests/svrmon/ServerLogFollowerTest.cpp and SrvrmgrQueryTest.cpp.
#pragma once

#include <stddef.h>

// Every command, file-name and path buffer of svrmon holds this many bytes
// (384 characters and the terminator).
enum { XSG_BUFFER_SIZE = 385, XSG_BUFFER_TEXT = XSG_BUFFER_SIZE - 1 };

// Appends at most count characters of text to the terminated text in buffer
// (XSG_BUFFER_SIZE bytes), never letting it pass 384 characters. Returns 0
// when everything asked for fitted, -1 when the text was cut: builders of
// commands and paths treat that as an error, never run a cut command.
int xsgAppend(char* buffer, const char* text, unsigned count);
// xsgAppend of the whole of text.
int xsgAppendAll(char* buffer, const char* text);

// malloc; traces "Allocation failed" and returns null when it fails.
void* xsgMalloc(size_t size);
// Frees a non-null pointer.
void xsgFree(void* pointer);
// A copy of text in xsgMalloc storage (null when out of memory).
char* xsgStrdup(const char* text);

// Ends svrmon from any thread with status: standard output and the trace are
// flushed, but no exit handler or static destructor runs under the threads
// that are still at work.
[[noreturn]] void xsgEndProcess(int status);
