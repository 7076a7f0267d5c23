// Command packets: port requests of the port daemon and the terminal server's responses.
#pragma once

struct HostState;

// A command packet of `length` bytes; a code without a row, or a packet shorter than its
// row's length, is not decoded.
int decodeCommand(HostState *stream, const unsigned char *packet, int length);
