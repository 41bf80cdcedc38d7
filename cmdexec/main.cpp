/*
 * Hands the command line to cmdexecMain and returns its result.
 */
#include "cmdexec/Actions.h"

int main(int argc, char** argv) { return cmdexec::cmdexecMain(argc, argv); }
