// The metrics server of -M: GET /metrics over HTTP/1.0 or 1.1, served from the run's own
// wait.
//
// One request at a time: while one is read or answered the listening socket is not
// watched, and further clients wait in its backlog. A request is read up to 8 KiB and
// for at most 2 seconds; it is answered in non-blocking writes, each when the socket can
// take bytes, then the connection is closed. Nothing is allocated after the start.
#pragma once

#include <poll.h>

// The status a request gets from the `length` bytes of it held so far: 0 while its
// headers have not ended and `limit` bytes are not reached; otherwise 200 for
// "GET /metrics HTTP/1.x" (with or without a query), 405 for another method, 404 for
// another path, 400 for anything malformed or too long. *minorVersion: the x of the
// request's HTTP/1.x, '1' when it has none.
int judgeMetricsRequest(const char *bytes, int length, int limit, char *minorVersion);

// No socket, nothing in hand.
void resetMetricsServer();
// Takes the listening socket of -M when one was asked for; a failure ends the program
// with status 1. Runs before the outputs are opened.
void openMetricsServer();
// Puts the entry the server needs watched in the next wait at *entry: 1, or 0 when it
// needs none.
int metricsPollEntry(pollfd *entry);
// The time-out of the next wait, `timeoutMs` (-1: none) shortened to the time the request
// in hand has left.
int metricsTimeout(int timeoutMs);
// After the wait: serves what `entry` (the one metricsPollEntry gave) reported, and ends
// a request whose time is up. `entry` is none when the wait watched nothing of the server's.
void serveMetrics(const pollfd *entry);
// One short wait of up to `timeoutMs` that serves the metrics meanwhile, for a source
// that waits for its input to grow.
void waitServingMetrics(int timeoutMs);
