#include "frame/settings.h"
// Connection relay: listens for the port daemon, connects to the terminal server and
// forwards whole packets both ways.
#pragma once

// The relay-wide state back to its start: no server address, no listener, no timer run.
void resetRelay();
// Resolves serverName and takes the listen port, the steps that can make a capture fail
// at its start; a failure ends the program. Runs before the capture file is opened.
void startRelay();
// Relays one port daemon after another; with OPT_ONCE returns the exit status after the
// first relayed (or failed) connection.
int monitorConnection();
// True when the port daemon at `address` may be relayed: it matches an entry of -A, or
// none was given.
bool clientAllowed(const NetAddress &address);
