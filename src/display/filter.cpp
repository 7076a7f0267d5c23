// Packet selection filters: quiet, packet number, time, date and port.
#include "display/filter.h"

#include "frame/lifecycle.h"
#include "frame/options.h"

int dateCacheHour = -1;
int dateCacheFields;

// Stand-in until the filters land: quiet and the port table only.
int inPrintRange() { return quiet ? 0 : 1; }

int inPortRange(int port) { return (inPrintRange() && portSelect[port]) ? 1 : 0; }
