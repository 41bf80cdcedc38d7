// provagent's usage and version texts, for --help, -h and --version on UNIX
// and on Windows: how the arguments name the instance and start the agent,
// the settings read at start, and where the guide is.
//
// Tests: tests/e2e/AgentProcessTest.cpp (UNIX), tests/system/InstallTest.cpp
// (the installed guide), tests/windows/ServiceShellTest.cpp.
#pragma once

// The text, lines ended by '\n', for this platform.
const char* agentUsage();

// "provagent (<project>) <version>\n".
const char* agentVersionText();

// What the arguments ask to be printed instead of starting the agent: the
// usage for exactly one "--help" or "-h", the version for exactly one
// "--version"; null for any other arguments.
const char* agentOptionAnswer(int argc, char** argv);
