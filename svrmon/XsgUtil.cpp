/*
 * Builds text in fixed buffers, makes traced allocations and ends the process. An append starts at
 * the terminator already in the buffer, so a new buffer must be emptied first. A cut append still
 * leaves terminated text behind its -1.
 */
#include "svrmon/XsgUtil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/baseservices/zvw.h"
#include "svrmon/PipeCommand.h"

int xsgAppend(char* buffer, const char* text, unsigned count) {
    if (buffer == nullptr || text == nullptr) return -1;
    size_t length = strlen(buffer);
    size_t wanted = strnlen(text, count);
    // With 380 characters held there is room for 4, so appending "/log/" adds "/log" and returns
    // -1.
    size_t room = length < XSG_BUFFER_TEXT ? XSG_BUFFER_TEXT - length : 0;
    size_t taken = wanted < room ? wanted : room;
    memcpy(buffer + length, text, taken);
    buffer[length + taken] = '\0';
    return taken == wanted ? 0 : -1;
}

int xsgAppendAll(char* buffer, const char* text) {
    if (text == nullptr) return -1;
    // The bound is one more than a buffer holds, so overlong text still counts as cut.
    return xsgAppend(buffer, text, (unsigned)strnlen(text, XSG_BUFFER_SIZE));
}

void* xsgMalloc(size_t size) {
    TLG1_BLOCK("xsgMalloc");
    void* pointer = malloc(size);
    if (pointer == nullptr) TLG1_ALWAYS("Allocation failed");
    return pointer;
}

void xsgFree(void* pointer) {
    if (pointer != nullptr) free(pointer);
}

char* xsgStrdup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t length = strlen(text);
    char* copy = static_cast<char*>(xsgMalloc(length + 1));
    if (copy != nullptr) memcpy(copy, text, length + 1);
    return copy;
}

void xsgEndProcess(int status) {
    // srvrmgr runs still going (a hung one never ends) go with svrmon.
    PipeCommand::endAll();
    fflush(stdout);
    TLG1_Flush();
    _exit(status);
}
