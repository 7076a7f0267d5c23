// The exposition text of the metrics: one family after another, each with its HELP and
// TYPE lines.
#include "display/metrics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/packets.h"
#include "frame/lifecycle.h"

// The connection counts that renderMetrics reports. They are read directly from here, whatever
// source countMetricsFrom has set.
ServiceCounts serviceCounts;

static double runStartTime;  // seconds since the epoch

// The default source of counters: the global runCounters, by reference, so a render sees the
// values of that moment.
static const RunCounters &runCounts() {
    return runCounters;
}

static MetricsCounts metricsCounts = runCounts;

// Also puts the default source back, so a call of countMetricsFrom has to come after this one to
// last.
void resetMetrics(double startTime) {
    serviceCounts = ServiceCounts{};
    runStartTime = startTime;
    metricsCounts = runCounts;
}

// Keeps the function, not its result: each render calls it anew. It must not be null, and the
// counters it refers to must stay valid until that render returns.
void countMetricsFrom(MetricsCounts counts) {
    metricsCounts = counts;
}

// Indexed by side, 0 for the client and 1 for the server, the same order as the last index of the
// packet counts and the first of decodeErrorsBy.
static const char *const sideNames[2] = {"client", "server"};

namespace {

// Appends to the caller's text, cutting what does not fit (renderMetrics is given room
// for the most it can write).
struct MetricsText {
    char *text;
    size_t size;
    // Characters written, without the terminating null; with a nonzero size it stays at most size
    // - 1.
    size_t used = 0;

    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        // Stops when there is no room for one character and the null. This also covers a size of
        // 0, where nothing is written, not even a terminator, and keeps size - used below from
        // wrapping.
        if (used + 1 >= size)
            return;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(text + used, size - used, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what it wrote. With size 100 and used 90, a
        // text of 25 stores 9 characters and the null, so used becomes 99 and later calls add
        // nothing.
        if (n > 0)
            used += static_cast<size_t>(n) < size - used ? static_cast<size_t>(n) : size - used - 1;
    }

    // Goes before the samples of its family, once, and the samples follow without another family
    // between them.
    void family(const char *name, const char *type, const char *help) {
        add("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    }

    // A label value as the format quotes it: backslash, quote and line feed escaped.
    void labelValue(const char *value) {
        for (const char *p = value; *p != '\0'; ++p) {
            if (*p == '\\' || *p == '"')
                add("\\%c", *p);
            else if (*p == '\n')
                add("\\n");
            else
                add("%c", *p);
        }
    }

    // A family of one series without labels.
    void single(const char *name, const char *type, const char *help, long long value) {
        family(name, type, help);
        add("%s %lld\n", name, value);
    }

    // A counter family of one series for each side.
    void bySide(const char *name, const char *help, const long long counts[2]) {
        family(name, "counter", help);
        for (int side = 0; side < 2; side++)
            add("%s{direction=\"%s\"} %lld\n", name, sideNames[side], counts[side]);
    }
};

}  // namespace

// The name of a row as the side's JSON Lines give it.
static const char *kindName(const PacketKind &kind, int side) {
    // Only the server side can have a name of its own; a null serverName means both sides share
    // one. Rows may therefore share a name on one side and differ on the other.
    return side == 1 && kind.serverName != nullptr ? kind.serverName : kind.name;
}

// The packets of each kind from a side, under the name the side's JSON Lines give it; rows
// that share a name (the forms of a data packet) are one series.
static void kindSeries(MetricsText *series, const LinkCounters &link) {
    series->family("qvtrace_kind_packets_total", "counter",
                   "Decoded packets by kind and the side that sent them.");
    for (int side = 0; side < 2; side++) {
        for (int row = 0; row < packetKindCount; row++) {
            const char *name = kindName(packetKinds[row], side);
            bool named = false;
            // Looks for the name in the rows above, by content. If it is there, that earlier row
            // has already added this one's count, and a second series with the same labels would
            // be a duplicate.
            for (int earlier = 0; earlier < row && !named; earlier++)
                named = strcmp(kindName(packetKinds[earlier], side), name) == 0;
            if (named)
                continue;
            long long count = 0;
            // Starting at this row is enough, since no earlier row has the name. If rows 2 and 5
            // share a name with counts 3 and 4, row 2 writes 7 and row 5 is skipped.
            for (int other = row; other < packetKindCount; other++) {
                if (strcmp(kindName(packetKinds[other], side), name) == 0)
                    count += link.kindPackets[other][side];
            }
            // A kind not yet seen from this side has no series, rather than one at zero.
            if (count == 0)
                continue;
            // The line is built in three steps because the name must pass through labelValue to be
            // escaped.
            series->add("qvtrace_kind_packets_total{kind=\"");
            series->labelValue(name);
            series->add("\",direction=\"%s\"} %lld\n", sideNames[side], count);
        }
    }
}

static void portSeries(MetricsText *series, const RunCounters &counters) {
    static const struct {
        const char *name;
        const char *help;
        // A pointer to the member array, so that one loop serves both families;
        // (p.*f.counts)[side] picks the count.
        long long (PortCounters::*counts)[2];
    } families[] = {
        {"qvtrace_port_packets_total",
         "Packets of each serial port that has been seen, by the side that sent them.",
         &PortCounters::packets},
        {"qvtrace_port_data_bytes_total",
         "Data payload bytes of each serial port that has been seen, by side.",
         &PortCounters::dataBytes},
    };
    for (const auto &f : families) {
        series->family(f.name, "counter", f.help);
        for (int port = 0; port < PORT_COUNT; port++) {
            const PortCounters &p = counters.ports[port];
            // A port that is active gets a line for both sides, even where one count is zero.
            if (!portActive(p))
                continue;
            for (int side = 0; side < 2; side++)
                series->add("%s{port=\"%d\",direction=\"%s\"} %lld\n", f.name, port,
                            sideNames[side], (p.*f.counts)[side]);
        }
    }
}

// Returns the length without the terminating null. Text that does not fit is cut without any sign
// to the caller, possibly in the middle of a line.
size_t renderMetrics(char *text, size_t size) {
    MetricsText body{text, size};
    // The source is asked once, so every link and port figure in the text comes from the same
    // counters.
    const RunCounters &counters = metricsCounts();
    const LinkCounters &link = counters.link;

    body.family("qvtrace_start_time_seconds", "gauge",
                "Start of the run, in seconds since the epoch.");
    body.add("qvtrace_start_time_seconds %.3f\n", runStartTime);

    body.bySide("qvtrace_bytes_total", "Protocol bytes received from each side.", link.bytes);
    // Summed over the rows of kindPackets, so the total equals the sum of the per-kind series of
    // that side.
    long long packets[2] = {};
    for (int row = 0; row < packetKindCount; row++) {
        for (int side = 0; side < 2; side++)
            packets[side] += link.kindPackets[row][side];
    }
    body.bySide("qvtrace_packets_total", "Decoded packets received from each side.", packets);
    kindSeries(&body, link);
    body.single("qvtrace_fast_chunks_total", "counter",
                "Chunks passed on without decoding, in fast mode.", link.chunks);

    body.single("qvtrace_connections_accepted_total", "counter",
                "Port daemon connections accepted for relaying.", serviceCounts.accepted);
    body.single("qvtrace_connections_refused_total", "counter",
                "Port daemon connections refused by the client address entries.",
                serviceCounts.refused);
    body.single("qvtrace_connections", "gauge", "Connections being relayed now.",
                serviceCounts.current);

    // Gathered while the error lines are written and shown as a family afterwards, so the two
    // families do not mix. A side with 2 undecodable and 1 oversize packets shows 3 here.
    long long fallbacks[2] = {};
    body.family("qvtrace_decode_errors_total", "counter",
                "Packets that broke the framing, by side and reason.");
    // In the order of the second index of decodeErrorsBy. Raising DECODE_ERROR_KINDS without
    // adding a name would leave a null pointer for %s.
    static const char *const reasons[DECODE_ERROR_KINDS] = {"undecodable", "oversize"};
    for (int side = 0; side < 2; side++) {
        for (int kind = 0; kind < DECODE_ERROR_KINDS; kind++) {
            long long count = link.decodeErrorsBy[side][kind];
            fallbacks[side] += count;
            body.add("qvtrace_decode_errors_total{direction=\"%s\",reason=\"%s\"} %lld\n",
                     sideNames[side], reasons[kind], count);
        }
    }
    body.bySide("qvtrace_fast_mode_fallbacks_total",
                "Streams that fell back to passing raw chunks after a decode error.", fallbacks);

    body.family("qvtrace_window_violations_total", "counter",
                "Flow control violations: data beyond the window, windows that shrink.");
    body.add("qvtrace_window_violations_total{check=\"data\"} %lld\n",
             link.complaints[COMPLAINT_DATA_WINDOW]);
    body.add("qvtrace_window_violations_total{check=\"sequence\"} %lld\n",
             link.complaints[COMPLAINT_SEQUENCE]);
    body.single("qvtrace_closed_port_references_total", "counter",
                "Packets for a serial port that is not open.",
                link.complaints[COMPLAINT_CLOSED_PORT]);

    body.single("qvtrace_capture_bytes_written_total", "counter",
                "Bytes written into capture files, across every rotation.", writerCounts.bytes);
    body.single("qvtrace_capture_rotations_total", "counter",
                "Moves to the next file of a rotating set.", writerCounts.rotations);
    body.single("qvtrace_recording", "gauge", "1 while a capture file is being written.",
                outFile != nullptr ? 1 : 0);
    // Inverted: quiet is nonzero while collection is off.
    body.single("qvtrace_collecting", "gauge",
                "1 while data collection is on, 0 while it is switched off.", quiet == 0 ? 1 : 0);

    portSeries(&body, counters);
    return body.used;
}
