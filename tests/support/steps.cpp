// Test support: the small steps scenarios are made of.
#include "support/steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

Bytes repeat(unsigned char value, size_t count) {
    return Bytes(count, value);
}

Bytes repeat(const Bytes &part, int times) {
    Bytes out;
    for (int i = 0; i < times; i++)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes longDataPacket(int port, unsigned count, unsigned char fill) {
    // Made at its full size and then headed: GCC 12 at -O3 takes an insert of the fill
    // after the head for a copy out of bounds (a false -Warray-bounds).
    Bytes packet(3 + count, fill);
    packet[0] = static_cast<unsigned char>(0x90 + port);
    packet[1] = static_cast<unsigned char>(count >> 8);
    packet[2] = static_cast<unsigned char>(count & 0xff);
    return packet;
}

void append(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void expectCleanStop(Process &p, const std::string &out, const std::string &what) {
    p.signal(SIGTERM);
    RunResult r = p.wait(5000);
    EXPECT_EQ(r.out, out + "Exited on interrupt: 15\n") << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
}
