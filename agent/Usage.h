// provagent's usage text, for --help and -h on UNIX and on Windows: how the
// arguments name the instance and start the agent, and the settings read at
// start.
//
// Tests: tests/e2e/AgentProcessTest.cpp (UNIX), tests/windows/ServiceShellTest.cpp.
#pragma once

// The text, lines ended by '\n', for this platform.
const char* agentUsage();

// Whether the arguments ask for the text: exactly one, "--help" or "-h".
bool agentHelpAsked(int argc, char** argv);
