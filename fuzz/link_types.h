// The link types that the first byte of an input of the frames target chooses from, by
// its value modulo their count: every one that the frame parser reads, then one that it
// does not (802.11). The seed maker writes its frame seeds with the same table.
#pragma once

#include <pcap/dlt.h>

#include <cstddef>

// 14 is raw IP where DLT_RAW is 12.
constexpr int FUZZ_LINK_TYPES[] = {DLT_NULL, DLT_EN10MB,    DLT_RAW,        14,
                                   DLT_LOOP, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_IPV4,
                                   DLT_IPV6, DLT_IEEE802_11};
constexpr size_t FUZZ_LINK_TYPE_COUNT = sizeof FUZZ_LINK_TYPES / sizeof FUZZ_LINK_TYPES[0];
// The one the parser does not read, last in the table.
constexpr int FUZZ_UNKNOWN_LINK_TYPE = DLT_IEEE802_11;
