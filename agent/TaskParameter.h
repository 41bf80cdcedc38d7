// TaskParameter: one parameter of a take-action task. Its name is the
// placeholder that stands in the task's command template; its value comes
// from one bracketed group of the take-action text, or from its default.
//
// On UNIX the command runs through /bin/sh, so a value from the take-action
// text only ever reaches it in single quotes: the shell hands it to the
// program as plain text, with no substitution, expansion, globbing or
// redirection. The quote setting keeps its meaning: a quoted parameter is
// exactly one word holding the value (the value "" of quote "true" is the
// empty word), an unquoted one is the value's blank-separated words, each a
// word of its own. The Windows build quotes for a command line that no shell
// parses, as the quote setting says.
//
// Tests: tests/agent/TaskElementTest.cpp.
#pragma once

#include "foundation/ListElement.h"

class TaskParameter : public ListElement {
public:
    // Copies the texts. A default of "<EMPTY_STRING>" stands for the empty
    // text; a quoted parameter (quoteType null, "true" or "doublequote")
    // keeps its default wrapped in double quotes. quoteType may be null.
    TaskParameter(const char* name, const char* defaultValue, const char* quoteType);
    ~TaskParameter() override;

    TaskParameter(const TaskParameter&) = delete;
    TaskParameter& operator=(const TaskParameter&) = delete;

    // The placeholder text; owned by the parameter.
    char* getParameterName();
    // The current value when set, else the default; owned by the parameter.
    char* getParameterValue();
    // Sets the current value from the raw text of a bracketed group, quoted
    // for the platform's command interpreter.
    void setCurrentValue(const char* value);
    // Drops the current value, so the default applies.
    void reset();
    // The text that stands for the parameter in a command: the value, or the
    // empty text for a quoted default written as two double quotes.
    const char* getInsertText();
    // A new malloc'd text: command with every occurrence of the name replaced
    // by getInsertText() (text inserted here is not searched again for the
    // name). The caller frees both texts.
    char* addParameterToCommandBuffer(const char* command);

    // A new malloc'd text that /bin/sh reads as exactly value: the value in
    // single quotes (ShellText::quote).
    static char* quoteForShell(const char* value);
    // A new malloc'd text that /bin/sh reads as the blank-separated words of
    // value, each one word (quoteForShell), separated by one blank; the empty
    // text when value has no word.
    static char* wordsForShell(const char* value);
    // A new malloc'd text: value as a command line of the Windows build gets
    // it. Unquoted types give the value unchanged; quoted ones wrap it in
    // double quotes, escaping embedded double quotes (and, for
    // "doublequote", backslashes) with a backslash.
    static char* quoteForCommandLine(const char* value, const char* quoteType);
    // Whether quoteType asks for a quoted value: null, "true" or "doublequote".
    static bool isQuoted(const char* quoteType);

private:
    char* name_;
    char* defaultValue_;
    char* currentValue_;
    char* quoteType_;
};
