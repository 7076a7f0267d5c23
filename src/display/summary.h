// The summary of the run (-z, SIGUSR1): totals and one row per active port, as a text
// table or, with -j, one JSON object of kind "summary".
#pragma once

// Writes the summary so far to the print stream, or to standard error when there is
// none, and flushes it. It changes no counter and is never recorded.
void printSummary();
// The summary becomes the exit path's summary step.
void resetSummary();
