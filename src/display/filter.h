// Packet selection filters: quiet, packet number, time, date and port.
#pragma once

extern int dateCacheHour;    // epoch hour for which dateCacheFields was computed
extern int dateCacheFields;  // packed month, day and hour of that epoch hour

// No hour in the date cache.
void resetFilter();
int inPrintRange();
int inPortRange(int port);
