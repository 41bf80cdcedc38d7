/* The test message file holds resources only; a DLL needs one object. */
int eventTestMessagesVersion = 1;
