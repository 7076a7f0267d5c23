// The run's counters in the text exposition format of Prometheus (version 0.0.4), as the
// metrics server of -M answers a scrape.
//
// The text is written into a buffer of the caller's, fixed at start-up; nothing is
// allocated. Port series are written only for ports that have been seen, so their number
// stays bounded by the ports in use.
#pragma once

#include <cstddef>

#include "decode/counters.h"

// What the relay counts of its connections; the rest comes from the run's counters and the
// writer.
struct ServiceCounts {
    long long accepted = 0;  // port daemons taken and relayed
    long long refused = 0;   // port daemons closed at once, outside the -A entries
    int current = 0;         // connections being relayed now
};
extern ServiceCounts serviceCounts;

// Where the counts come from: the run's counters, unless a source of many conversations
// gives the sum of theirs.
using MetricsCounts = const RunCounters &(*)();
void countMetricsFrom(MetricsCounts counts);

// The largest text renderMetrics writes: every port of the table with its series.
constexpr size_t METRICS_TEXT_SIZE = 1 << 19;

// Back to a run that counted nothing, started at `startTime` (seconds since the epoch).
void resetMetrics(double startTime);
// Writes the exposition text into `text` (room for `size` bytes, at least
// METRICS_TEXT_SIZE); returns its length.
size_t renderMetrics(char *text, size_t size);
