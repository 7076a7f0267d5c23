// Packet captures as a source: pcap and pcapng files read with libpcap. Every TCP
// connection the filter lets through is a conversation with its own connection record;
// each direction is reassembled in sequence order and decoded as a replayed stream is.
#pragma once

#include <cstdint>

// Conversations that may be open at once; one more is left out with a message.
constexpr int MAX_CONVERSATIONS = 4096;

// The filter a packet capture is read through unless the command line gives another:
// the protocol's port, also inside one or two VLAN tags.
extern const char *const DEFAULT_CAPTURE_FILTER;

constexpr int PACKET_CAPTURE_MAGIC = 4;  // first bytes that tell a packet capture
constexpr int MAX_INPUT_HEAD = 16;       // bytes read ahead that readPacketCapture takes

// True when the first bytes of a file are those of a pcap or pcapng file.
bool isPacketCapture(const unsigned char *head, int length);

// Decodes the packet capture open on `fd`, named settings.inFileName, to its end, or
// with -I on and on as it grows. `head` holds the `headLength` bytes already read from
// `fd`, which come first. The result is the run's exit status: 0, or 1 when frames of it
// could not be read.
int readPacketCapture(int fd, const unsigned char *head, int headLength);

// Decodes what passes settings.captureInterface until a signal ends the run.
[[noreturn]] void capturePackets();
