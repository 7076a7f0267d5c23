// Test support for the capture writer.
#include "capture/writer_fixture.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/writer.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/settings.h"
#include "support/capture_records.h"
#include "support/decoder_state.h"

// Sets up the capture writer's global state, opens its output in the test's directory, and turns
// written bytes into forms that can be compared. The globals have to be reset before the output is
// opened. Running clocks differ between runs, so they are zeroed before a file is compared with
// fixed records.
const char *const expectedVersionText =
    "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $";

void resetWriterGlobals() {
    resetDecoderState();
    struct timeval now;
    gettimeofday(&now, nullptr);
    // A second back, so that getClock() is positive whatever startMilliseconds a test sets.
    startSeconds = static_cast<uint32_t>(now.tv_sec) - 1;
    startMilliseconds = 0;
}

void closeWriterOutput() {
    if (outFile != nullptr)
        fclose(outFile);
    // Clearing the pointer makes a second call harmless and keeps contents() from flushing a
    // closed stream.
    outFile = nullptr;
}

Bytes openingRecords(uint32_t seconds, unsigned milliseconds) {
    CaptureBuilder b;
    b.header(seconds, milliseconds).message(0xE2, 0, expectedVersionText).reset(0);
    return b.bytes;
}

Bytes zeroRunningClocks(const Bytes &file) {
    Bytes out = file;
    for (size_t at = 0; at < out.size();) {
        size_t n = recordLengthAt(out, at);
        if (n == 0)
            return file;
        unsigned char code = out[at];
        if ((code >= 0xE0 && code <= 0xE2) || code == 0xE7) {
            // A clock of a minute or more gives back the untouched input, not the half-zeroed
            // copy, so a comparison with zero clocks fails.
            if (bigEndianAt(out, at + 1, 4) >= 60000)
                return file;
            for (int i = 1; i <= 4; i++)
                out[at + i] = 0;
        }
        at += n;
    }
    return out;
}

// Packets are added to what the vector already holds, and those found before a failure stay in it.
// Each direction's selected module carries over between data records until a header sets both to
// 0.
bool readRecordedPackets(const Bytes &file, std::vector<RecordedPacket> &packets,
                         std::string &reason) {
    int module[2] = {0, 0};  // client, server
    for (size_t at = 0; at < file.size();) {
        size_t n = recordLengthAt(file, at);
        if (n == 0) {
            reason = "no whole record at offset " + std::to_string(at);
            return false;
        }
        unsigned char code = file[at];
        if (code == 'K') {
            module[0] = module[1] = 0;
        } else if (code == 0xE8 || code == 0xE9) {
            int s = code == 0xE8 ? 0 : 1;
            size_t p = at + 7, end = at + n;
            while (p < end) {
                unsigned char first = file[p];
                size_t length;
                if (first >= 0xF0 && first <= 0xF7) {
                    module[s] = first - 0xF0;
                    length = 1;
                } else if (first == 0xF8) {
                    if (p + 2 > end)
                        break;
                    module[s] = file[p + 1];
                    length = 2;
                } else if (first < 0x80) {
                    // For 0x53 the length is 5 + 2 = 7 bytes and the low four bits are 3; with
                    // module 1 selected the port is 16 + 3 = 19.
                    length = (first >> 4) + 2;
                    if (p + length > end)
                        break;
                    packets.push_back({s == 0, module[s] * 16 + (first & 15),
                                       Bytes(file.begin() + p, file.begin() + p + length)});
                } else {
                    break;
                }
                p += length;
            }
            // A packet cut short, or a first byte not handled above, leaves p at that packet's
            // start, short of end.
            if (p != end) {
                reason = "payload not made of whole packets at offset " + std::to_string(p);
                return false;
            }
        }
        at += n;
    }
    return true;
}

std::string exactly(const std::string &text) {
    std::string out = "^";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out + "$";
}

void WriterTest::open(const std::string &base, int count, int sizeKiB, bool append) {
    // The settings hold only a pointer into this string, so it must outlive their use and stay
    // unchanged.
    baseName = dir.path(base);
    settings.outFileName = baseName.c_str();
    settings.outFileCount = count;
    settings.outFileSize = sizeKiB * 1024;
    if (append)
        settings.option |= OPT_APPEND;
    openOutput();
}

Bytes WriterTest::contents(const std::string &name) {
    if (outFile != nullptr)
        fflush(outFile);
    return readBytes(dir.path(name));
}

Bytes currentHeader() {
    return CaptureBuilder().header(startSeconds, 0).bytes;
}

bool canLoseWriteAccess() {
    if (geteuid() != 0)
        return true;
    // Root cannot take setuid back, so a child tries it and answers by exit status; _exit skips
    // the exit handlers and buffers inherited from the parent.
    pid_t pid = fork();
    if (pid == 0)
        _exit(setuid(65534) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The change lasts for the rest of the process; without root nothing happens.
void loseWriteAccess() {
    if (geteuid() == 0 && setuid(65534) != 0)
        _exit(99);
}
