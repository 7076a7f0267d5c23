// Data and window packets: flow accounting, violation checks, raw files and summaries.
#pragma once

struct HostState;

// The `count` data bytes at `data` of a data packet for port `n`.
int decodeData(HostState *stream, int n, const unsigned char *data, int count);
int decodeWindowSequence(HostState *stream, const unsigned char *packet);
