// Packet selection filters: quiet, packet number, time, date and port.
#include "display/filter.h"

#include <ctime>

#include "frame/current.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"

int dateCacheQuarter = -1;
int dateCacheFields;
uint32_t dateCacheHourStart;

void resetFilter() {
    dateCacheQuarter = -1;
    dateCacheFields = 0;
    dateCacheHourStart = 0;
}

static int inPacketRanges() {
    for (int i = 0; i < settings.packetRangeCount; i++) {
        if (settings.packetRange[i].low <= packetNumber &&
            packetNumber <= settings.packetRange[i].high)
            return 1;
    }
    return 0;
}

// An entry with low == high selects the last `low` seconds before the input file was
// modified, on absolute time; any other entry is a range of relative time.
static int inSecondRanges(uint32_t seconds) {
    uint32_t relative = seconds + static_cast<uint32_t>(relativeSeconds);
    for (int i = 0; i < settings.secondRangeCount; i++) {
        uint32_t low = static_cast<uint32_t>(settings.secondRange[i].low);
        uint32_t high = static_cast<uint32_t>(settings.secondRange[i].high);
        if (low == high) {
            // A span longer than the file's time since the epoch holds every packet.
            if (low >= fileSeconds || startSeconds + seconds >= fileSeconds - low)
                return 1;
        } else if (low <= relative && relative <= high) {
            return 1;
        }
    }
    return 0;
}

constexpr uint32_t QUARTER_SECONDS = 900;
constexpr uint32_t HOUR_SECONDS = 3600;

// The local time of `when`: month, day and hour, and the epoch second at which that local
// hour began.
static void breakDownLocalHour(uint32_t when) {
    time_t t = static_cast<time_t>(when);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr)
        return;
    dateCacheFields = (local.tm_mon + 1) << 18 | local.tm_mday << 12 | local.tm_hour << 6;
    dateCacheHourStart = when - static_cast<uint32_t>(local.tm_min * 60 + local.tm_sec);
}

// The local-time breakdown runs once per quarter hour of epoch time: every zone's offset
// from UTC is a multiple of 15 minutes, so a local hour begins at a quarter boundary and
// the local minute follows from the seconds since it began. A packet outside the cached
// local hour within the same quarter (an offset off that grid) breaks down again.
static int inDateRanges(uint32_t seconds) {
    uint32_t when = startSeconds + seconds;
    int quarter = static_cast<int>(when / QUARTER_SECONDS);
    if (quarter != dateCacheQuarter || when - dateCacheHourStart >= HOUR_SECONDS) {
        breakDownLocalHour(when);
        dateCacheQuarter = quarter;
    }
    int minute = static_cast<int>((when - dateCacheHourStart) / 60 % 60);
    int packed = dateCacheFields | minute;
    for (int i = 0; i < settings.dateRangeCount; i++) {
        const DateRange &d = settings.dateRange[i];
        uint32_t offset = static_cast<uint32_t>(packed) - static_cast<uint32_t>(d.start);
        if (static_cast<int>(offset & static_cast<uint32_t>(d.mask)) < d.count)
            return 1;
    }
    return 0;
}

int inPrintRange() {
    if (quiet)
        return 0;
    if (settings.packetRangeCount > 0 && !inPacketRanges())
        return 0;
    if (settings.secondRangeCount == 0 && settings.dateRangeCount == 0)
        return 1;
    // Whole seconds from startSeconds; the milliseconds of the origin count here.
    uint32_t seconds =
        (static_cast<uint32_t>(startMilliseconds) + static_cast<uint32_t>(readClock)) / 1000u;
    if (settings.secondRangeCount > 0 && !inSecondRanges(seconds))
        return 0;
    if (settings.dateRangeCount > 0 && !inDateRanges(seconds))
        return 0;
    return 1;
}

int inPortRange(int port) {
    if (port < 0 || port >= PORT_COUNT)
        return 0;
    return (inPrintRange() && settings.portSelect[port]) ? 1 : 0;
}
