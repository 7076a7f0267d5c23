// Writes the seed inputs of the fuzz targets into a corpus folder (fuzz/corpus): a short
// Quorvane session (identification, opens, line settings, buffer sizes, windows, data
// both ways, events, a second module, closes) as receives of both streams, as a capture
// file written with the program's capture codec, and a few command lines.
//
//   make_seeds CORPUS_FOLDER
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/records.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::vector<std::string> CLIENT = {
    "fb 01",
    "b2 0a 00",
    "b2 28 00 10 08 b0 00 00 00 00 00 00",
    "b2 14",
    "b2 2a 00 0f 3c",
    "a2 04 00",
    "82 0d 68 65 6c 6c 6f 20 77 6f 72 6c 64 0d 0a",
    "82 06 61 64 6d 69 6e 0d",
    "f1 b1 0a 00",
    "b1 14",
    "a1 01 00",
    "31 41 54 5a 0d",
    "f8 14 b4 0a 00",
    "94 00 05 61 62 63 64 65",
    "f0 b2 0a 03",
    "f1 b1 0a 03",
};
const std::vector<std::string> SERVER = {
    "fc 01 00 14 01 02 03 04 01 00 02 05 51 56 2d 31 36 20 54 53",
    "b2 0b 00 00 00 02",
    "b2 15 04 00 04 00",
    "a2 00 0d",
    "82 07 6c 6f 67 69 6e 3a 20",
    "a2 00 13",
    "c2 b0 00 01",
    "f1 b1 0b 00 00 00 11",
    "b1 15 02 00 02 00",
    "a1 00 04",
    "21 4f 4b 0d",
    "f0 b2 0b 03 00 00 02",
    "f1 b1 0b 03 00 00 11",
};

// Packets that carry text from the network and the rarer bodies, for the JSON output.
std::string repeated(const char *hex, int count) {
    std::string s;
    for (int i = 0; i < count; i++)
        s += std::string(i > 0 ? " " : "") + hex;
    return s;
}
const std::vector<std::string> TEXT_CLIENT = {
    "fd 01 02 00 00 00 00 00 12 34 00 04 " + repeated("7f", 128),
    "fe 00 00 03 00 22 5c",
    "ff 06 00 0a 22 5c 7f ff",
    "b2 2e 11 13 16 91 93",
    "b2 3f ff",
};
const std::vector<std::string> TEXT_SERVER = {
    "fc 01 00 1a 01 02 03 04 01 02 03 04 48 75 62 20 22 38 22 20 5c 01 e9 00 78 78",
    "fc 02 00 0c 00 10 00 02 00 00 ff ff",
    "b2 17 01 02 00 01 c2 00 00 00 00 1c 20 00 00 00 00 03 81 02 " + repeated("00", 12),
    "c2 ff ff ff",
    "f8 3f fb 07",
};
const std::vector<std::string> ERROR_CLIENT = {"00 41", "d0 01 02", "00 42"};

const std::vector<std::vector<std::string>> COMMAND_LINES = {
    {"-pcd", "-x", "-t", "ar", "ts1"},
    {"-D", "1600:30", "-T", "60", "-T", "10:20", "-N", "3:5", "-i", "f"},
    {"-s", "3,10", "-o", "cap", "-P", "0:15", "-P", "17", "host", "771"},
    {"-S", "56K", "-H", "40", "-d", "-l", "7710", "-1", "-m", "srv"},
    {"-r", "+raw", "-w", "w", "-e", "name", "-c", "-a", "out", "-I", "in"},
    {"-f", "-q", "-v", "-b", "-n", "-B", "--", "-server"},
    {"-D", "06010000:302359", "-D", "2300:0100", "-tadrs", "-p", "acdefgikmnrsw", "x"},
    {"-j", "-x", "-m", "-p", "a", "-t", "s", "-i", "f"},
};

// "b2 0a 00" to its bytes.
Bytes hexBytes(const std::string &hex) {
    Bytes bytes;
    for (size_t at = 0; at + 1 < hex.size();) {
        if (hex[at] == ' ') {
            at++;
            continue;
        }
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
        at += 2;
    }
    return bytes;
}

// Both streams interleaved, each packet cut into receives of at most `cut` bytes; the
// first byte holds the settings of the connection.
Bytes receives(unsigned char settings, const std::vector<std::string> &client,
               const std::vector<std::string> &server, size_t cut) {
    Bytes out = {settings};
    const struct {
        unsigned char flag;
        const std::vector<std::string> *packets;
    } streams[] = {{0x00, &client}, {0x80, &server}};
    for (size_t i = 0; i < client.size() || i < server.size(); i++) {
        for (const auto &stream : streams) {
            if (i >= stream.packets->size())
                continue;
            Bytes data = hexBytes((*stream.packets)[i]);
            for (size_t at = 0; at < data.size(); at += cut) {
                size_t piece = data.size() - at < cut ? data.size() - at : cut;
                out.push_back(static_cast<unsigned char>(stream.flag | piece));
                out.insert(out.end(), data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + piece));
            }
        }
    }
    return out;
}

void header(Bytes *out, uint32_t seconds, unsigned milliseconds) {
    unsigned char bytes[HEADER_SIZE];
    encodeHeader(bytes, seconds, milliseconds);
    out->insert(out->end(), bytes, bytes + HEADER_SIZE);
}

void record(Bytes *out, int code, uint32_t clock, const Bytes &payload = {}) {
    size_t at = out->size();
    out->resize(at + SIZED_HEAD_SIZE + payload.size());
    int n = encodeRecord(out->data() + at, code, clock, payload.data(),
                         static_cast<int>(payload.size()));
    out->resize(at + static_cast<size_t>(n));
}

Bytes text(const char *s) {
    return Bytes(s, s + strlen(s));
}

// The session as a capture file, with a second session whose header gives `milliseconds`.
Bytes capture(unsigned milliseconds) {
    Bytes out;
    header(&out, 1000000000, 250);
    record(&out, REC_STATUS, 0, text("Created by qvtrace"));
    record(&out, REC_RESET, 1);
    uint32_t clock = 10;
    for (size_t i = 0; i < CLIENT.size() && i < SERVER.size(); i++) {
        record(&out, REC_CLIENT_DATA, clock, hexBytes(CLIENT[i]));
        record(&out, REC_SERVER_DATA, clock + 3, hexBytes(SERVER[i]));
        clock += 20;
    }
    record(&out, REC_ERROR, clock, text("Client(3) Data window violation"));
    record(&out, REC_ERROR_LOG, clock + 1, text("Error: earlier"));
    header(&out, 1000000100, milliseconds);
    record(&out, REC_RESET, 5);
    record(&out, REC_CLIENT_DATA, 9, hexBytes("93 00 03 61 62 63 f3 a3 00 10"));
    return out;
}

std::string corpus;

void write(const std::string &folder, const std::string &name, const Bytes &data) {
    std::string dir = corpus + "/" + folder;
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "make_seeds: cannot create %s: %s\n", dir.c_str(), strerror(errno));
        exit(1);
    }
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fprintf(stderr, "make_seeds: cannot write %s: %s\n", path.c_str(), strerror(errno));
        exit(1);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    corpus = argv[1];
    if (mkdir(corpus.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "make_seeds: cannot create %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    write("stream", "session-whole", receives(0x03, CLIENT, SERVER, 127));
    write("stream", "session-cut", receives(0x01, CLIENT, SERVER, 2));
    write("stream", "session-unchecked", receives(0x08, CLIENT, SERVER, 5));
    // 4200 bytes: an excessive count.
    std::string longData = "90 10 68 " + repeated("41", 0x1068);
    write("stream", "excessive-count", receives(0x02, {longData, "a0 00 10"}, {"fb 02"}, 100));
    // Bit 7 of the settings byte: the pcapng export as well.
    write("stream", "session-pcapng", receives(0x83, CLIENT, SERVER, 127));
    write("stream", "decode-error-pcapng", receives(0x80, ERROR_CLIENT, {"fb 01"}, 5));
    write("json", "session-hex", receives(0x01, CLIENT, SERVER, 127));
    write("json", "session-slow-link", receives(0x43, CLIENT, SERVER, 7));
    write("json", "session-fast", receives(0x05, CLIENT, SERVER, 64));
    write("json", "network-text", receives(0x01, TEXT_CLIENT, TEXT_SERVER, 127));
    write("json", "decode-error", receives(0x00, ERROR_CLIENT, {"fb 01"}, 127));
    // A capture file replayed for its JSON lines; one whose second header has a start
    // time of 65461 milliseconds.
    write("json", "session.cap", capture(0));
    write("json", "milliseconds.cap", capture(65461));
    write("reader", "session.cap", capture(0));
    Bytes session = capture(0);
    write("reader", "header-only.cap", Bytes(session.begin(), session.begin() + HEADER_SIZE));
    for (size_t i = 0; i < COMMAND_LINES.size(); i++) {
        Bytes line;
        for (size_t a = 0; a < COMMAND_LINES[i].size(); a++) {
            if (a > 0)
                line.push_back(0);
            line.insert(line.end(), COMMAND_LINES[i][a].begin(), COMMAND_LINES[i][a].end());
        }
        write("cmdline", "line" + std::to_string(i), line);
    }
    return 0;
}
