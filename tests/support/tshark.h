// Test support: what tshark and capinfos make of a pcapng file the program exported.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/harness.h"

// Runs /usr/bin/<tool> with the arguments; the line tshark prints when it runs as root
// is left out of the standard error.
RunResult runPcapTool(const std::string &tool, const std::vector<std::string> &args);

// "" when `tshark -r file -q` and `capinfos file` read the file without a word on
// standard error and with status 0; otherwise what they said.
std::string pcapngProblem(const std::string &path);

constexpr unsigned OUTBOUND = 2, INBOUND = 1;  // direction bits of the frame flags

// One frame as tshark dissects it.
struct ExportedFrame {
    int number;               // frame number, from 1
    std::string time;         // seconds since the epoch, as tshark prints them
    int stream;               // TCP stream index
    std::string source;       // IPv4 or IPv6 source address
    std::string destination;  // its destination address
    int sourcePort;
    int destinationPort;
    unsigned direction;                // the direction bits of the flags: 1 inbound, 2 outbound
    unsigned tcpFlags;                 // 0x02 SYN, 0x10 ACK, 0x01 FIN, 0x08 PSH
    int length;                        // TCP payload bytes
    uint32_t seq;                      // relative sequence number
    uint32_t ack;                      // relative acknowledgement number
    Bytes payload;                     // TCP payload
    std::vector<std::string> comment;  // the comment's lines
    bool checksumsGood;                // IP (IPv4 only) and TCP checksums verified as good
};

// The frames that pass the display filter `filter` ("" for all).
std::vector<ExportedFrame> exportedFrames(const std::string &path, const std::string &filter = "");

// The payload of each direction of TCP stream `stream` as tshark reassembles it: [0]
// from its first node, [1] from the other.
std::array<Bytes, 2> followStream(const std::string &path, int stream);

// The comment lines of all frames, in frame order.
std::vector<std::string> commentLines(const std::vector<ExportedFrame> &frames);

// Checks the frames of TCP stream `stream`: handshake, data, a FIN from each end and the
// last ACK; every checksum good; every frame between the two ends, with the direction of
// its source (the port daemon's outbound). Failures name `what`.
void expectWholeConversation(const std::vector<ExportedFrame> &frames, int stream,
                             const std::string &daemon, int daemonPort, const std::string &server,
                             int serverPort, const std::string &what);
