// libpcap, loaded the first time a packet capture or an interface is read: the relay and
// the replay of capture files never map it, nor the libraries it brings (D-Bus, systemd,
// compression), which would double the relay's resident memory.
#pragma once

#include <pcap/pcap.h>

// The calls of libpcap that the packet source makes.
struct PcapLibrary {
    decltype(&pcap_fopen_offline_with_tstamp_precision) fopenOffline;
    decltype(&pcap_create) create;
    decltype(&pcap_set_snaplen) setSnaplen;
    decltype(&pcap_set_immediate_mode) setImmediateMode;
    decltype(&pcap_set_tstamp_precision) setTstampPrecision;
    decltype(&pcap_activate) activate;
    decltype(&pcap_setnonblock) setNonblock;
    decltype(&pcap_get_selectable_fd) selectableFd;
    decltype(&pcap_datalink) datalink;
    decltype(&pcap_open_dead) openDead;
    decltype(&pcap_compile) compile;
    decltype(&pcap_setfilter) setFilter;
    decltype(&pcap_freecode) freeCode;
    decltype(&pcap_offline_filter) offlineFilter;
    decltype(&pcap_dispatch) dispatch;
    decltype(&pcap_geterr) geterr;
    decltype(&pcap_statustostr) statusText;
    decltype(&pcap_close) close;
};

// The library's calls, loaded on the first call; none when it cannot be loaded, with
// *problem saying why.
const PcapLibrary *pcapLibrary(const char **problem);
