// libpcap loaded on demand.
#include "capture/pcap_library.h"

#include <dlfcn.h>

namespace {

// The names the library goes by: Debian's, upstream's, and the development link.
const char *const libraryNames[] = {"libpcap.so.0.8", "libpcap.so.1", "libpcap.so"};

// After a failed load some fields may already be set, so this is handed out only while `loaded` is
// true.
PcapLibrary library;
bool loaded;
const char *loadProblem = "not loaded";

// Call is deduced from the field, so nothing checks that `name` is the function the field was
// declared for; the two must be kept matched by hand.
template <typename Call>
bool find(void *handle, const char *name, Call *call) {
    *call = reinterpret_cast<Call>(dlsym(handle, name));
    return *call != nullptr;
}

bool load() {
    void *handle = nullptr;
    for (const char *name : libraryNames) {
        // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load
        // instead of a later call.
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            break;
    }
    if (handle == nullptr) {
        // The text concerns the last name tried, libpcap.so, whatever stopped the earlier ones.
        loadProblem = dlerror();
        return false;
    }
    PcapLibrary &l = library;
    // && stops at the first call not found, leaving the fields after it unset.
    bool all =
        find(handle, "pcap_fopen_offline_with_tstamp_precision", &l.fopenOffline) &&
        find(handle, "pcap_create", &l.create) && find(handle, "pcap_set_snaplen", &l.setSnaplen) &&
        find(handle, "pcap_set_immediate_mode", &l.setImmediateMode) &&
        find(handle, "pcap_set_tstamp_precision", &l.setTstampPrecision) &&
        find(handle, "pcap_activate", &l.activate) &&
        find(handle, "pcap_setnonblock", &l.setNonblock) &&
        find(handle, "pcap_get_selectable_fd", &l.selectableFd) &&
        find(handle, "pcap_datalink", &l.datalink) && find(handle, "pcap_open_dead", &l.openDead) &&
        find(handle, "pcap_compile", &l.compile) && find(handle, "pcap_setfilter", &l.setFilter) &&
        find(handle, "pcap_freecode", &l.freeCode) &&
        find(handle, "pcap_offline_filter", &l.offlineFilter) &&
        find(handle, "pcap_dispatch", &l.dispatch) && find(handle, "pcap_geterr", &l.geterr) &&
        find(handle, "pcap_statustostr", &l.statusText) && find(handle, "pcap_close", &l.close);
    if (!all) {
        loadProblem = dlerror();
        dlclose(handle);
        return false;
    }
    // The handle is dropped without dlclose, which keeps the stored pointers valid until the
    // process ends.
    return true;
}

}  // namespace

const PcapLibrary *pcapLibrary(const char **problem) {
    // Only success is remembered: after a failure the next call searches again.
    if (!loaded)
        loaded = load();
    if (!loaded) {
        *problem = loadProblem != nullptr ? loadProblem : "libpcap lacks a call";
        return nullptr;
    }
    return &library;
}
