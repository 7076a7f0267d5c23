// The pcapng export of -W: every relayed (or replayed) byte as the TCP conversation
// between the port daemon and the terminal server, as if nothing stood between them.
//
// The file is one section in the writer's own byte order:
//
//   Section Header Block      0x0A0D0D0A, byte-order magic 0x1A2B3C4D, version 1.0
//   Interface Description     link type 1 (Ethernet), time stamps in microseconds
//   Enhanced Packet Blocks    one Ethernet frame each: IPv4 or IPv6, TCP, payload;
//                             options: the direction flag and a comment
//
// Each connection opens with a three-way handshake and ends with a FIN from each side
// and a last ACK. A data segment carries what one decoding pass gave (one receive live,
// one data record in replay), cut where a segment would outgrow an IPv4 packet. The
// comment of a block holds the text lines of its packets and of the messages that came
// since the block before, one line each. The headers inside a frame are in network
// order, as on the wire; the block fields are not.
#pragma once

#include <cstdint>
#include <cstdio>

struct HostState;

// One end of the conversation.
struct ExportEndpoint {
    int family;               // AF_INET or AF_INET6
    unsigned char bytes[16];  // network order; IPv4 in the first 4
    int port;                 // TCP port
};

// What the export wrote of one connection.
struct ExportConversation {
    bool open = false;           // a handshake has been written and the last ACK not yet
    bool expected = false;       // replay: the next data opens a connection
    int expectedClock = 0;       // replay: the clock of the reset marker that ended the last one
    ExportEndpoint end[2] = {};  // the port daemon and the terminal server
    uint32_t nextSeq[2] = {};    // next sequence number each end sends
    bool finished[2] = {};       // each end's FIN has been written
    uint16_t ipId[2] = {};       // next IPv4 identification of each end
};

constexpr int MAX_SEGMENT_PAYLOAD = 65535 - 20 - 20;  // an IPv4 packet's room for TCP data
constexpr int REPLAY_FIRST_PORT = 40000;  // the port daemon's port of the first replayed connection

extern FILE *pcapngFile;  // the open export of pcapngFileName, or none

// Creates the file and writes the section and interface blocks; ends the run with
// status 1 when the file cannot be created or written.
void openPcapng();
// Pushes the buffered blocks out; a failure ends the run with status 1.
void flushPcapng();
// The last step of every exit: closes an open connection and pushes the file out.
void finishPcapng(int clock);
void resetPcapng();

// A live connection between the two ends, with its handshake at `clock`.
void startExportConnection(const ExportEndpoint &daemon, const ExportEndpoint &terminalServer,
                           int clock);
// A live connection whose terminal server could not be reached: the port daemon's SYN,
// answered by a reset, at `clock`.
void refuseExportConnection(const ExportEndpoint &daemon, const ExportEndpoint &terminalServer,
                            int clock);
// The connection that what follows belongs to, for a source of many at once; none: the
// one connection of a relay or a replay. The record is the caller's.
void exportConversation(ExportConversation *conversation);
// Replay: the next data opens a connection of the replay addresses, its handshake at
// `clock` unless the data comes first.
void expectReplayConnection(int clock);
// The stream whose segments come from `stream` ends: its FIN.
void endExportDirection(const HostState *stream, int clock);
// FINs for the directions still open, then the last ACK.
void endExportConnection(int clock);

// Bytes of a stream are about to be decoded: a replayed connection opens now, so that
// its handshake carries the text that came before them.
void prepareExport(int clock);
// Queues a decoded packet for the stream's next segment, behind a module select when the
// exported stream is on another module.
void queueExportPacket(HostState *stream, const unsigned char *packet, int length);
// Writes the queued packets as the stream's segment at `clock`.
void exportQueued(const HostState *stream, int clock);
// Writes `length` raw bytes of a stream in fast mode as its segment at `clock`.
void exportChunk(const HostState *stream, int clock, const unsigned char *bytes, int length);

// Text for the comment of the next block; a packet's or message's line ends with
// endCommentLine.
void appendComment(const char *text, int length);
void endCommentLine();
// Marks where the current packet's text begins, so that a segment cut in front of the
// packet leaves that text to the next one.
void markCommentPacket();
