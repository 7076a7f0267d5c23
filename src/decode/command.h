// Command packets: port requests of the port daemon and the terminal server's responses.
#pragma once

struct HostState;

extern const unsigned char commandLength[256];  // total length by code; 0 if undefined
extern const char *const commandName[256];

int decodeCommand(HostState *stream, const unsigned char *packet, int length);
