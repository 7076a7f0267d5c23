// The summary of the run, rendered from the run counters.
//
// Open spans of a full transmit window or a closed receive window count up to now in a
// live relay, and up to the last packet in replay. Times of day are local in the text
// and UTC in JSON, as in the other outputs.
#include "display/summary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "decode/counters.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/json_output.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"

namespace {

constexpr double BAUD_CLOCK = 1843200.0;  // the baud rate generator's clock, in Hz

// Text labels and JSON names of the complaint kinds.
const char *const complaintLabels[COMPLAINT_COUNT] = {
    "data window violations",
    "window sequence violations",
    "references to closed ports",
    "port numbers out of range",
};
const char *const complaintNames[COMPLAINT_COUNT] = {"dataWindow", "windowSequence", "closedPort",
                                                     "portRange"};

// The time to which spans under way are counted.
long long spanEnd() {
    if (settings.inFileName != nullptr)
        return runCounters.link.lastPacket;
    return static_cast<long long>(startSeconds) * 1000 + startMilliseconds + getClock();
}

// A file that begins inside a connection leaves a port's state unknown until it shows it.
const char *portStateName(int n) {
    if (!portOpenKnown(&runConnection.state, n))
        return "unknown";
    return runConnection.state.port[n].open ? "open" : "closed";
}

// The rate a baud rate divisor gives; a divisor of 0 counts as 1, as the decoder shows it.
long long baudRate(int divisor) {
    return std::llround(BAUD_CLOCK / (divisor == 0 ? 1 : divisor));
}

// "YYYY-MM-DD hh:mm:ss.mmm" in local time, or "-" for no time.
void formatLocalTime(long long milliseconds, char *text, size_t size) {
    if (milliseconds == NO_TIME) {
        snprintf(text, size, "-");
        return;
    }
    time_t when = static_cast<time_t>(milliseconds / 1000);
    struct tm local;
    if (localtime_r(&when, &local) == nullptr)
        memset(&local, 0, sizeof local);
    snprintf(text, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", (local.tm_year + 1900) % 10000,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(milliseconds % 1000));
}

// Seconds with three decimals.
void formatSeconds(long long milliseconds, char *text, size_t size) {
    snprintf(text, size, "%lld.%03d", milliseconds / 1000, static_cast<int>(milliseconds % 1000));
}

// Data payload bytes from the client and the server, the sums over the ports.
void totalDataBytes(long long *bytes) {
    bytes[0] = 0;
    bytes[1] = 0;
    for (const PortCounters &p : runCounters.ports) {
        bytes[0] += p.dataBytes[0];
        bytes[1] += p.dataBytes[1];
    }
}

void printTotalsText(FILE *f) {
    char first[64], last[64];
    formatLocalTime(runCounters.link.firstPacket, first, sizeof first);
    formatLocalTime(runCounters.link.lastPacket, last, sizeof last);
    fputs("Summary\n", f);
    fprintf(f, "  %-28s %s\n", "first packet", first);
    fprintf(f, "  %-28s %s\n", "last packet", last);
    fprintf(f, "  %-28s %10d\n", "connections", runCounters.link.connections);
    for (int family = 0; family < FAMILY_COUNT; family++) {
        char label[32];
        snprintf(label, sizeof label, "%s packets", familyNames[family]);
        fprintf(f, "  %-28s %10lld\n", label, familyPackets(family));
    }
    fprintf(f, "  %-28s %10lld\n", "fast-mode chunks", runCounters.link.chunks);
    fprintf(f, "  %-28s %10lld\n", "decode errors", runCounters.link.decodeErrors);
    fprintf(f, "  %-28s %10s %10s\n", "", "client", "server");
    fprintf(f, "  %-28s %10lld %10lld\n", "Quorvane bytes", runCounters.link.bytes[0],
            runCounters.link.bytes[1]);
    long long dataBytes[2];
    totalDataBytes(dataBytes);
    fprintf(f, "  %-28s %10lld %10lld\n", "data bytes", dataBytes[0], dataBytes[1]);
    for (int kind = 0; kind < COMPLAINT_COUNT; kind++)
        fprintf(f, "  %-28s %10lld\n", complaintLabels[kind], runCounters.link.complaints[kind]);
    fprintf(f, "  %-28s %10lld\n", "status messages", messageCounts.status);
    fprintf(f, "  %-28s %10lld\n", "error messages", messageCounts.error);
}

void printPortText(FILE *f, int n, long long end) {
    const PortCounters &p = runCounters.ports[n];
    char baud[24] = "-";
    if (p.baudDivisor >= 0)
        snprintf(baud, sizeof baud, "%lld", baudRate(p.baudDivisor));
    long long longest, total;
    char txLongest[24], txTotal[24], rxLongest[24], rxTotal[24], last[64];
    spanSoFar(p.transmitFull, end, &longest, &total);
    formatSeconds(longest, txLongest, sizeof txLongest);
    formatSeconds(total, txTotal, sizeof txTotal);
    spanSoFar(p.receiveClosed, end, &longest, &total);
    formatSeconds(longest, rxLongest, sizeof rxLongest);
    formatSeconds(total, rxTotal, sizeof rxTotal);
    formatLocalTime(p.lastPacket, last, sizeof last);
    fprintf(f, "  %4d %5d %6d %-6s %7lld %7lld %8lld %8lld %7s %10lld %9s %9s %9s %9s  %s\n", n,
            p.opens, p.closes, portStateName(n), p.packets[0], p.packets[1], p.dataBytes[0],
            p.dataBytes[1], baud, p.complaints, txLongest, txTotal, rxLongest, rxTotal, last);
}

void printPortsText(FILE *f) {
    long long end = spanEnd();
    bool headed = false;
    for (int n = 0; n < PORT_COUNT; n++) {
        if (!portActive(n))
            continue;
        if (!headed) {
            fputs(
                "\n                             packets        data bytes"
                "                    transmit full      receive closed\n",
                f);
            fputs(
                "  port opens closes state   client  server   client   server"
                "    baud complaints   longest     total   longest     total  last packet\n",
                f);
            headed = true;
        }
        printPortText(f, n, end);
    }
}

void putMember(const char *name, long long value, bool first = false) {
    jsonPut(first ? "\"" : ",\"");
    jsonPut(name);
    jsonPut("\":");
    jsonPutNumber(value);
}

void putTimeMember(const char *name, long long milliseconds) {
    jsonPut(",\"");
    jsonPut(name);
    jsonPut("\":");
    if (milliseconds == NO_TIME) {
        jsonPut("null");
    } else {
        jsonPutTime(milliseconds);
    }
}

// "name":{"names[0]":values[0],...}
void putCounts(const char *name, const char *const *names, const long long *values, int count) {
    jsonPut(",\"");
    jsonPut(name);
    jsonPut("\":{");
    for (int i = 0; i < count; i++)
        putMember(names[i], values[i], i == 0);
    jsonPut("}");
}

const char *const sideNames[2] = {"client", "server"};

// "name":{"client":..,"server":..}
void putEachWay(const char *name, const long long *values) {
    putCounts(name, sideNames, values, 2);
}

void putSpan(const char *name, const WindowSpan &span, long long end) {
    long long longest, total;
    spanSoFar(span, end, &longest, &total);
    jsonPut(",\"");
    jsonPut(name);
    jsonPut("\":{");
    putMember("longest", longest, true);
    putMember("total", total);
    jsonPut("}");
}

void putPortJson(int n, long long end, bool first) {
    const PortCounters &p = runCounters.ports[n];
    jsonPut(first ? "{" : ",{");
    putMember("port", n, true);
    putMember("opens", p.opens);
    putMember("closes", p.closes);
    jsonPut(",\"state\":");
    jsonPutString(portStateName(n));
    putEachWay("packets", p.packets);
    putEachWay("dataBytes", p.dataBytes);
    if (p.baudDivisor >= 0) {
        putMember("baud", baudRate(p.baudDivisor));
    } else {
        jsonPut(",\"baud\":null");
    }
    putMember("complaints", p.complaints);
    putSpan("transmitFull", p.transmitFull, end);
    putSpan("receiveClosed", p.receiveClosed, end);
    putTimeMember("last", p.lastPacket);
    jsonPut("}");
}

void printSummaryJson() {
    jsonBeginObject("summary", settings.inFileName != nullptr ? readClock : getClock());
    putTimeMember("first", runCounters.link.firstPacket);
    putTimeMember("last", runCounters.link.lastPacket);
    putMember("connections", runCounters.link.connections);
    long long packets[FAMILY_COUNT];
    for (int family = 0; family < FAMILY_COUNT; family++)
        packets[family] = familyPackets(family);
    putCounts("packets", familyNames, packets, FAMILY_COUNT);
    putMember("chunks", runCounters.link.chunks);
    putMember("decodeErrors", runCounters.link.decodeErrors);
    putEachWay("bytes", runCounters.link.bytes);
    long long dataBytes[2];
    totalDataBytes(dataBytes);
    putEachWay("dataBytes", dataBytes);
    putCounts("complaints", complaintNames, runCounters.link.complaints, COMPLAINT_COUNT);
    jsonPut(",\"messages\":{");
    putMember("status", messageCounts.status, true);
    putMember("error", messageCounts.error);
    jsonPut("}");
    jsonPut(",\"ports\":[");
    long long end = spanEnd();
    bool first = true;
    for (int n = 0; n < PORT_COUNT; n++) {
        if (!portActive(n))
            continue;
        putPortJson(n, end, first);
        first = false;
    }
    jsonPut("]");
    jsonEndObject();
}

}  // namespace

void printSummary() {
    FILE *f = settings.printFile != nullptr ? settings.printFile : stderr;
    if (settings.option & OPT_JSON) {
        printSummaryJson();
    } else {
        printTotalsText(f);
        printPortsText(f);
    }
    if (settings.printFile != nullptr) {
        flushPrintStream();
    } else {
        fflush(stderr);
    }
}

void resetSummary() {
    finishers.summary = printSummary;
}
