// The summary of the run (-z, SIGUSR1): totals and one row per active port, as a text
// table or, with -j, one JSON object of kind "summary". With a packet capture as the
// source, the totals are followed by one table per conversation, each with its own rows.
#pragma once

#include "decode/counters.h"
#include "decode/stream.h"

// Writes the summary so far to the print stream, or to standard error when there is
// none, and flushes it. It changes no counter and is never recorded.
void printSummary();
// The summary becomes the exit path's summary step, of the run's counters alone; the
// tables of conversations are let go.
void resetSummary();

// A conversation of a packet capture, as the summary reads it.
struct ConversationCounters {
    int number;          // from 1
    const char *client;  // the addresses in their text form
    int clientPort;
    const char *server;
    int serverPort;
    const RunCounters *counters;   // what its decoding counted
    const ConnectionState *state;  // its ports' states
};

// Hands each conversation still open to `take`, in the order of their numbers.
using ForEachOpenConversation = void (*)(void (*take)(const ConversationCounters &));

// From now on the summary is one of conversations: those still open are listed by
// `forEachOpen`, those that ended are kept by keepConversation.
void summarizeConversations(ForEachOpenConversation forEachOpen);
// A conversation ended: its table is kept for the summary, with the rows of the ports it
// used. Only the latest ones are kept (MAX_KEPT_TABLES, MAX_KEPT_ROWS); what the others
// counted stays in the totals.
void keepConversation(const ConversationCounters &conversation);

constexpr int MAX_KEPT_TABLES = 4096;
constexpr int MAX_KEPT_ROWS = 65536;
