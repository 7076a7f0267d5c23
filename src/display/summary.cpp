// The summary of the run, rendered from the run counters, or from the counters of each
// conversation of a packet capture.
//
// Open spans of a full transmit window or a closed receive window count up to now in a
// live relay or capture, and up to the last packet when a file is read; a conversation
// that ended ended its spans. Times of day are local in the text
// and UTC in JSON, as in the other outputs.
#include "display/summary.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decode/counters.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "display/json_output.h"
#include "display/print.h"
#include "frame/current.h"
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

// A port's row of a table: its number, its state then, and its counters.
struct PortRow {
    int port = 0;
    const char *state = nullptr;
    PortCounters counters;
};

// What one table of the summary shows: the totals of a link and its active ports.
struct TableView {
    const LinkCounters *link;
    long long dataBytes[2];  // data payload bytes from the client and the server
    const PortRow *rows;
    int rowCount;
    long long end;  // the time to which spans under way are counted
};

// The table of a conversation that ended, kept in one allocation with its rows.
struct KeptTable {
    KeptTable *newer;
    int number;
    char client[48];
    int clientPort;
    char server[48];
    int serverPort;
    LinkCounters link;
    long long dataBytes[2];
    int rowCount;
    PortRow *rows;  // just after the record
};

// The summary's own state: what it keeps of conversations that ended.
struct SummaryState {
    ForEachOpenConversation forEachOpen = nullptr;  // set when the summary is of conversations
    KeptTable *oldest = nullptr;                    // kept tables, by number
    KeptTable *newest = nullptr;
    int keptTables = 0;
    int keptRows = 0;
    int leftOut = 0;         // conversations that ended whose tables were let go
    LinkCounters endedLink;  // what every conversation that ended counted
    long long endedDataBytes[2] = {};
};

SummaryState summary;

// The rows of a table being printed, written as it is printed; zero until then, so that
// its pages cost nothing before a summary.
constinit PortRow scratchRows[PORT_COUNT];

// The time to which spans under way are counted: the last packet when reading a file,
// now when the bytes pass as the run goes on.
long long spanEnd(const LinkCounters &link) {
    if (settings.inFileName != nullptr)
        return link.lastPacket;
    if (settings.captureInterface != nullptr) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    return static_cast<long long>(startSeconds) * 1000 + startMilliseconds + getClock();
}

// A file that begins inside a connection leaves a port's state unknown until it shows it.
const char *portStateName(const ConnectionState *state, int n) {
    if (!portOpenKnown(state, n))
        return "unknown";
    return state->port[n].open ? "open" : "closed";
}

// The active ports of the counters, with their states, into `rows`; their number.
int collectRows(const RunCounters &counters, const ConnectionState *state, PortRow *rows) {
    int count = 0;
    for (int n = 0; n < PORT_COUNT; n++) {
        if (portActive(counters.ports[n]))
            rows[count++] = {n, portStateName(state, n), counters.ports[n]};
    }
    return count;
}

// Data payload bytes from the client and the server, the sums over the rows.
void sumDataBytes(const PortRow *rows, int count, long long *bytes) {
    bytes[0] = 0;
    bytes[1] = 0;
    for (int i = 0; i < count; i++) {
        bytes[0] += rows[i].counters.dataBytes[0];
        bytes[1] += rows[i].counters.dataBytes[1];
    }
}

TableView viewOf(const LinkCounters &link, const PortRow *rows, int count) {
    TableView view = {&link, {}, rows, count, spanEnd(link)};
    sumDataBytes(rows, count, view.dataBytes);
    return view;
}

// The rate a baud rate divisor gives; a divisor of 0 counts as 1, as the decoder shows it.
long long baudRate(int divisor) {
    return std::llround(BAUD_CLOCK / (divisor == 0 ? 1 : divisor));
}

// "YYYY-MM-DD hh:mm:ss.mmm" in local time, or "-" for no time.
void formatLocalTime(bool known, long long milliseconds, char *text, size_t size) {
    if (!known) {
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

// The totals of a table; those of the run also count its connections and messages.
void printTotalsText(FILE *f, const TableView &view, bool ofRun) {
    const LinkCounters &link = *view.link;
    char first[64], last[64];
    formatLocalTime(link.connections > 0, link.firstPacket, first, sizeof first);
    formatLocalTime(link.connections > 0, link.lastPacket, last, sizeof last);
    fprintf(f, "  %-28s %s\n", "first packet", first);
    fprintf(f, "  %-28s %s\n", "last packet", last);
    if (ofRun)
        fprintf(f, "  %-28s %10d\n", "connections", link.connections);
    long long packets[FAMILY_COUNT];
    countFamilies(link, packets);
    for (int family = 0; family < FAMILY_COUNT; family++) {
        char label[32];
        snprintf(label, sizeof label, "%s packets", familyNames[family]);
        fprintf(f, "  %-28s %10lld\n", label, packets[family]);
    }
    fprintf(f, "  %-28s %10lld\n", "fast-mode chunks", link.chunks);
    fprintf(f, "  %-28s %10lld\n", "decode errors", decodeErrorTotal(link));
    fprintf(f, "  %-28s %10s %10s\n", "", "client", "server");
    fprintf(f, "  %-28s %10lld %10lld\n", "Quorvane bytes", link.bytes[0], link.bytes[1]);
    fprintf(f, "  %-28s %10lld %10lld\n", "data bytes", view.dataBytes[0], view.dataBytes[1]);
    for (int kind = 0; kind < COMPLAINT_COUNT; kind++)
        fprintf(f, "  %-28s %10lld\n", complaintLabels[kind], link.complaints[kind]);
    if (!ofRun)
        return;
    fprintf(f, "  %-28s %10lld\n", "status messages", messageCounts.status);
    fprintf(f, "  %-28s %10lld\n", "error messages", messageCounts.error);
}

void printPortText(FILE *f, const PortRow &row, long long end) {
    const PortCounters &p = row.counters;
    char baud[24] = "-";
    if (p.baudSetting > 0)
        snprintf(baud, sizeof baud, "%lld", baudRate(p.baudSetting - 1));
    long long longest, total;
    char txLongest[24], txTotal[24], rxLongest[24], rxTotal[24], last[64];
    spanSoFar(p.transmitFull, end, &longest, &total);
    formatSeconds(longest, txLongest, sizeof txLongest);
    formatSeconds(total, txTotal, sizeof txTotal);
    spanSoFar(p.receiveClosed, end, &longest, &total);
    formatSeconds(longest, rxLongest, sizeof rxLongest);
    formatSeconds(total, rxTotal, sizeof rxTotal);
    formatLocalTime(p.packets[0] + p.packets[1] > 0, p.lastPacket, last, sizeof last);
    fprintf(f, "  %4d %5d %6d %-6s %7lld %7lld %8lld %8lld %7s %10lld %9s %9s %9s %9s  %s\n",
            row.port, p.opens, p.closes, row.state, p.packets[0], p.packets[1], p.dataBytes[0],
            p.dataBytes[1], baud, p.complaints, txLongest, txTotal, rxLongest, rxTotal, last);
}

void printPortsText(FILE *f, const TableView &view) {
    if (view.rowCount == 0)
        return;
    fputs(
        "\n                             packets        data bytes"
        "                    transmit full      receive closed\n",
        f);
    fputs(
        "  port opens closes state   client  server   client   server"
        "    baud complaints   longest     total   longest     total  last packet\n",
        f);
    for (int i = 0; i < view.rowCount; i++)
        printPortText(f, view.rows[i], view.end);
}

void putMember(const char *name, long long value, bool first = false) {
    jsonPut(first ? "\"" : ",\"");
    jsonPut(name);
    jsonPut("\":");
    jsonPutNumber(value);
}

void putTimeMember(const char *name, bool known, long long milliseconds) {
    jsonPut(",\"");
    jsonPut(name);
    jsonPut("\":");
    if (!known) {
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

void putPortJson(const PortRow &row, long long end, bool first) {
    const PortCounters &p = row.counters;
    jsonPut(first ? "{" : ",{");
    putMember("port", row.port, true);
    putMember("opens", p.opens);
    putMember("closes", p.closes);
    jsonPut(",\"state\":");
    jsonPutString(row.state);
    putEachWay("packets", p.packets);
    putEachWay("dataBytes", p.dataBytes);
    if (p.baudSetting > 0) {
        putMember("baud", baudRate(p.baudSetting - 1));
    } else {
        jsonPut(",\"baud\":null");
    }
    putMember("complaints", p.complaints);
    putSpan("transmitFull", p.transmitFull, end);
    putSpan("receiveClosed", p.receiveClosed, end);
    putTimeMember("last", p.packets[0] + p.packets[1] > 0, p.lastPacket);
    jsonPut("}");
}

int summaryClock() {
    return settings.inFileName != nullptr ? readClock : getClock();
}

// One JSON object of kind "summary"; that of the run also counts its connections and
// messages, and says how many conversations' tables were let go.
void printTableJson(const TableView &view, bool ofRun) {
    const LinkCounters &link = *view.link;
    jsonBeginObject("summary", summaryClock());
    putTimeMember("first", link.connections > 0, link.firstPacket);
    putTimeMember("last", link.connections > 0, link.lastPacket);
    if (ofRun)
        putMember("connections", link.connections);
    long long packets[FAMILY_COUNT];
    countFamilies(link, packets);
    putCounts("packets", familyNames, packets, FAMILY_COUNT);
    putMember("chunks", link.chunks);
    putMember("decodeErrors", decodeErrorTotal(link));
    putEachWay("bytes", link.bytes);
    putEachWay("dataBytes", view.dataBytes);
    putCounts("complaints", complaintNames, link.complaints, COMPLAINT_COUNT);
    if (ofRun) {
        jsonPut(",\"messages\":{");
        putMember("status", messageCounts.status, true);
        putMember("error", messageCounts.error);
        jsonPut("}");
        if (summary.leftOut > 0)
            putMember("tablesLeftOut", summary.leftOut);
    }
    jsonPut(",\"ports\":[");
    for (int i = 0; i < view.rowCount; i++)
        putPortJson(view.rows[i], view.end, i == 0);
    jsonPut("]");
    jsonEndObject();
}

FILE *summaryFile() {
    return settings.printFile != nullptr ? settings.printFile : stderr;
}

void printRunTable(const TableView &view) {
    if (settings.option & OPT_JSON) {
        printTableJson(view, true);
        return;
    }
    FILE *f = summaryFile();
    fputs("Summary\n", f);
    printTotalsText(f, view, true);
    // Tables of the earliest conversations let go for the bound: the totals count them.
    if (summary.leftOut > 0)
        fprintf(f, "  %-28s %10d\n", "tables left out", summary.leftOut);
    printPortsText(f, view);
}

// One conversation's table, headed with its ends; a JSON object names them.
void printConversationTable(int number, const char *client, int clientPort, const char *server,
                            int serverPort, const TableView &view) {
    if (settings.option & OPT_JSON) {
        ConversationInHand before = conversationInHand;
        conversationInHand = {.number = number,
                              .client = client,
                              .clientPort = clientPort,
                              .server = server,
                              .serverPort = serverPort};
        printTableJson(view, false);
        conversationInHand = before;
        return;
    }
    FILE *f = summaryFile();
    fprintf(f, "\nConnection #%d: client %s port %d, server %s port %d\n", number, client,
            clientPort, server, serverPort);
    printTotalsText(f, view, false);
    printPortsText(f, view);
}

void printKept(const KeptTable &kept) {
    TableView view = {&kept.link,
                      {kept.dataBytes[0], kept.dataBytes[1]},
                      kept.rows,
                      kept.rowCount,
                      kept.link.lastPacket};
    printConversationTable(kept.number, kept.client, kept.clientPort, kept.server, kept.serverPort,
                           view);
}

// The totals over the conversations, while the open ones are listed.
LinkCounters totalLink;
long long totalDataBytes[2];

void addOpen(const ConversationCounters &c) {
    addLinkCounters(&totalLink, c.counters->link);
    for (int n = 0; n < PORT_COUNT; n++) {
        totalDataBytes[0] += c.counters->ports[n].dataBytes[0];
        totalDataBytes[1] += c.counters->ports[n].dataBytes[1];
    }
}

// The kept tables not yet printed, while the open conversations are printed between them
// in the order of their numbers.
const KeptTable *nextKept;

void printOpen(const ConversationCounters &c) {
    for (; nextKept != nullptr && nextKept->number < c.number; nextKept = nextKept->newer)
        printKept(*nextKept);
    int count = collectRows(*c.counters, c.state, scratchRows);
    printConversationTable(c.number, c.client, c.clientPort, c.server, c.serverPort,
                           viewOf(c.counters->link, scratchRows, count));
}

void printConversationSummary() {
    totalLink = summary.endedLink;
    totalDataBytes[0] = summary.endedDataBytes[0];
    totalDataBytes[1] = summary.endedDataBytes[1];
    summary.forEachOpen(addOpen);
    TableView totals = {&totalLink, {totalDataBytes[0], totalDataBytes[1]}, nullptr, 0, 0};
    printRunTable(totals);
    nextKept = summary.oldest;
    summary.forEachOpen(printOpen);
    for (; nextKept != nullptr; nextKept = nextKept->newer)
        printKept(*nextKept);
}

void dropOldestKept() {
    KeptTable *oldest = summary.oldest;
    summary.oldest = oldest->newer;
    if (summary.oldest == nullptr)
        summary.newest = nullptr;
    summary.keptTables--;
    summary.keptRows -= oldest->rowCount;
    summary.leftOut++;
    free(oldest);
}

// Puts the table among the kept ones by its number; conversations mostly end in the
// order they began, so it mostly goes last.
void insertKept(KeptTable *table) {
    KeptTable **link = &summary.oldest;
    if (summary.newest != nullptr && summary.newest->number < table->number)
        link = &summary.newest->newer;
    while (*link != nullptr && (*link)->number < table->number)
        link = &(*link)->newer;
    table->newer = *link;
    *link = table;
    if (table->newer == nullptr)
        summary.newest = table;
}

}  // namespace

void printSummary() {
    if (summary.forEachOpen != nullptr) {
        printConversationSummary();
    } else {
        int count = collectRows(runCounters, &runConnection.state, scratchRows);
        printRunTable(viewOf(runCounters.link, scratchRows, count));
    }
    if (settings.printFile != nullptr) {
        flushPrintStream();
    } else {
        fflush(stderr);
    }
}

void resetSummary() {
    while (summary.oldest != nullptr) {
        KeptTable *oldest = summary.oldest;
        summary.oldest = oldest->newer;
        free(oldest);
    }
    summary = SummaryState{};
    finishers.summary = printSummary;
}

void summarizeConversations(ForEachOpenConversation forEachOpen) {
    summary.forEachOpen = forEachOpen;
}

void keepConversation(const ConversationCounters &c) {
    int count = collectRows(*c.counters, c.state, scratchRows);
    long long dataBytes[2];
    sumDataBytes(scratchRows, count, dataBytes);
    addLinkCounters(&summary.endedLink, c.counters->link);
    summary.endedDataBytes[0] += dataBytes[0];
    summary.endedDataBytes[1] += dataBytes[1];
    static_assert(PORT_COUNT <= MAX_KEPT_ROWS, "a conversation's rows always fit the bound");
    while (summary.keptTables == MAX_KEPT_TABLES || summary.keptRows + count > MAX_KEPT_ROWS)
        dropOldestKept();
    void *memory = malloc(sizeof(KeptTable) + sizeof(PortRow) * static_cast<size_t>(count));
    if (memory == nullptr) {
        summary.leftOut++;
        return;
    }
    auto *table = static_cast<KeptTable *>(memory);
    *table = KeptTable{};
    table->number = c.number;
    snprintf(table->client, sizeof table->client, "%s", c.client);
    table->clientPort = c.clientPort;
    snprintf(table->server, sizeof table->server, "%s", c.server);
    table->serverPort = c.serverPort;
    table->link = c.counters->link;
    table->dataBytes[0] = dataBytes[0];
    table->dataBytes[1] = dataBytes[1];
    table->rowCount = count;
    table->rows = reinterpret_cast<PortRow *>(table + 1);
    memcpy(table->rows, scratchRows, sizeof(PortRow) * static_cast<size_t>(count));
    insertKept(table);
    summary.keptTables++;
    summary.keptRows += count;
}
