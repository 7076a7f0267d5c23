// Connection relay: listens for the port daemon, connects to the terminal server and
// forwards whole packets both ways.
#include "relay/relay.h"

// Stand-in until the relay lands: returns at once.
void monitorConnection() {}
