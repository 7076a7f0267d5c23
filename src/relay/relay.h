// Connection relay: listens for the port daemon, connects to the terminal server and
// forwards whole packets both ways.
#pragma once

void monitorConnection();
