// Connection relay: listens for the port daemon, connects to the terminal server and
// forwards whole packets both ways.
#pragma once

// The relay-wide state back to its start: no server address, no listener, no timer run.
void resetRelay();
void monitorConnection();
