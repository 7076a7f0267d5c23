// Packet selection filters: quiet, packet number, time, date and port.
#pragma once

#include <cstdint>

extern int dateCacheQuarter;         // epoch quarter hour (seconds / 900) of the cache
extern int dateCacheFields;          // packed local month, day and hour in that quarter
extern uint32_t dateCacheHourStart;  // epoch second at which that local hour began

// No hour in the date cache.
void resetFilter();
int inPrintRange();
int inPortRange(int port);
