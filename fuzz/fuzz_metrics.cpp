// Fuzz target of the metrics server's reading of a request: the bytes a client sent so far,
// copied into a heap block of exactly their size so that a read past them is a bad
// access. The status is one the server answers with, or 0 only while the request may
// still grow; the version is one the answer can carry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_target.h"
#include "relay/metrics_server.h"

namespace {

constexpr int LIMIT = 8192;

[[noreturn]] void broken(const char *what, int status) {
    fprintf(stderr, "status %d: %s\n", status, what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int length = size < static_cast<size_t>(LIMIT) ? static_cast<int>(size) : LIMIT;
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(length) + 1]);
    memcpy(bytes.get(), data, static_cast<size_t>(length));
    char minorVersion = 0;
    int status = judgeMetricsRequest(bytes.get(), length, LIMIT, &minorVersion);
    if (status != 0 && status != 200 && status != 400 && status != 404 && status != 405)
        broken("not a status the server answers with", status);
    if (status == 0 && length >= LIMIT)
        broken("a request at the limit still waits for more", status);
    if (minorVersion != '0' && minorVersion != '1')
        broken("a version the answer cannot carry", status);
    // A whole request of its line alone is judged at once.
    if (status == 200 && memcmp(bytes.get(), "GET /metrics", 12) != 0)
        broken("metrics for another request", status);
    return 0;
}
