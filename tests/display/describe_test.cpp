// The description interface: every decoder, the fast-mode chunk and the messages reach the
// print stream only through the output in use. An output that records the calls stands in
// for the text: the print stream must stay empty and the calls must name each packet, its
// fields in order, its dumps and its end.
#include "display/describe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/framing.h"
#include "decode/stream.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "frame/startup.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

// Checks what the decoders say through the table of output functions instead of the text they
// print. The recorder's functions each append a line to this string, and the fixture installs the
// recorder before a test and has the usual output chosen again afterwards. A test puts raw bytes
// into a stream, lets processPackets decode them and compares the transcript with the expected
// one. A capture of the print stream must stay empty meanwhile, so text that bypasses the table is
// noticed.
std::string calls;  // what the recording output was told, one call a line

void recordPacket(const HostState *stream, int port, const char *type, const char *shown) {
    calls += std::string("packet ") + stream->name + " " + std::to_string(port) + " " + type;
    // The shown name is recorded only where it differs from the type, as for a server's data
    // packet, whose shown name has two spaces in "READ  data".
    if (strcmp(type, shown) != 0)
        calls += std::string(" shown as ") + shown;
    calls += "\n";
}
// Records the name and the bare mark but no value, so the transcripts fix which fields come and in
// what order, not what they contain.
void recordField(const Field &f) {
    calls += std::string("field ") + f.name + (f.bare ? " bare" : "") + "\n";
}
// Gaps leave no trace, so spacing between fields can change without breaking a transcript.
void recordGap(const char *) {}
void recordLine() {
    calls += "line\n";
}
void recordDump(const unsigned char *, int length, DumpKind kind) {
    calls += "dump " + std::to_string(length) + " kind " + std::to_string(kind) + "\n";
}
void recordEnd() {
    calls += "end\n";
}
void recordFinish(const unsigned char *, int length) {
    calls += "finish " + std::to_string(length) + "\n";
}
void recordChunk(const HostState *stream, const unsigned char *, int length) {
    calls += std::string("chunk ") + stream->name + " " + std::to_string(length) + "\n";
}
// The text is built from pointer and length, so it need not end in a null byte.
void recordMessage(int code, int, const unsigned char *text, int length) {
    calls += "message " + std::to_string(code) + " " +
             std::string(reinterpret_cast<const char *>(text), static_cast<size_t>(length)) + "\n";
}
void recordProgress() {
    calls += "progress\n";
}

const PacketOutput recorder = {
    .packet = recordPacket,
    .field = recordField,
    .gap = recordGap,
    .line = recordLine,
    .dump = recordDump,
    .end = recordEnd,
    .finish = recordFinish,
    .chunk = recordChunk,
    .message = recordMessage,
    .progress = recordProgress,
};

class Describe : public ::testing::Test {
   protected:
    // The reset puts the settings back, so the test's own choices have to follow it. The table
    // test also calls this directly to start each case afresh.
    void SetUp() override {
        resetDecoderState();
        settings.option = SEL_ALL_BITS | SEL_STATUS;
        settings.verify = 0;
        out = &recorder;
        calls.clear();
    }
    void TearDown() override { chooseOutput(); }

    // Appends the bytes at the end of the stream's data and decodes at once. Nothing here checks
    // for room, so a caller must keep the total within the stream's buffer.
    static void pass(HostState *stream, const Bytes &bytes) {
        memcpy(stream->buffer + stream->dataEnd, bytes.data(), bytes.size());
        stream->dataEnd += static_cast<int>(bytes.size());
        processPackets(stream);
    }
};

TEST_F(Describe, EveryFamilyGoesThroughTheOutputAlone) {
    static const struct {
        const char *name;
        bool fromClient;
        const char *bytes;
        const char *calls;
    } cases[] = {
        {"data", true, "11 41 42",
         "packet Client 1 WRITE data\nfield count\nfield TIN\nfield txBytes\ndump 2 kind 0\n"
         "end\nfinish 3\n"},
        {"server data", false, "00 43",
         "packet Server 0 READ data shown as READ  data\nfield count\nfield RIN\n"
         "field rxAvail\ndump 1 kind 0\nend\nfinish 2\n"},
        {"window", true, "a1 00 05",
         "packet Client 1 Window Packet\nfield RWIN\nfield rxAvail\nend\nfinish 3\n"},
        {"command", true, "b2 0a 01",
         "packet Client 2 Open Request\nline\nfield openType\nend\nfinish 3\n"},
        {"baud", true, "b2 28 00 10 00 b3 00 41 1c 02 40 00",
         "packet Client 2 Set Baud Rate and Flags\nline\nfield brate\nfield baud bare\nline\n"
         "field cflags\nline\nfield iflags\nline\nfield oflags\nline\nfield xflags\nend\n"
         "finish 12\n"},
        {"event", false, "c3 81 02 41",
         "packet Server 3 Event\nfield mstat\nfield estat\nend\nfinish 4\n"},
        {"module select", true, "f1",
         "packet Client -1 Module select\nfield low bare\nfield high bare\nend\nfinish 1\n"},
        {"kme", false, "fd 01 01 02 03 00 00 00 12 34 00 02 ab cd", nullptr},
        {"debug", true, "fe 00 00 02 aa bb",
         "packet Client -1 Debug packet\ndump 2 kind 2\nend\nfinish 6\n"},
        {"reset", true, "ff 01 41",
         "packet Client -1 Reset Packet\nline\nfield reason\nend\nfinish 3\n"},
    };
    for (const auto &c : cases) {
        // The framework runs SetUp once for the whole test, so each case repeats it; otherwise the
        // transcript would still hold the calls of the cases before.
        SetUp();
        PrintCapture print;
        HostState *stream = c.fromClient ? client : server;
        // With all positions at 0, the packet starts at the beginning of the buffer and nothing of
        // the previous case is decoded with it.
        stream->dataEnd = stream->decodePos = stream->sendPos = 0;
        Bytes bytes = hexBytes(c.bytes);
        // A null transcript marks the packet that must be padded to its full length before it is
        // passed.
        if (c.calls == nullptr) {
            // The KME packet is 140 bytes long; its data area follows the 12-byte head.
            bytes.resize(140, 0);
            // The head ends in 00 02, so only the two bytes ab cd are dumped, while finish reports
            // all 140 bytes.
            pass(stream, bytes);
            EXPECT_EQ(calls,
                      "packet Server -1 KME packet\nline\nfield module\nfield reqType\n"
                      "field request bare\nfield board\nfield conc\nline\nfield addr\n"
                      "field size\ndump 2 kind 3\nend\nfinish 140\n")
                << c.name;
        } else {
            pass(stream, bytes);
            EXPECT_EQ(calls, c.calls) << c.name;
        }
        EXPECT_EQ(print.text(), "") << c.name << ": printed outside the output";
    }
}

TEST_F(Describe, ChunksAndMessagesGoThroughTheOutputAlone) {
    PrintCapture print;
    formatMessage("a status");
    // Sends the text formatted just before; code 0xE2 appears in the transcript as 226.
    writeMessage(0xE2, 0);
    // From here the client's bytes are no longer split into packets: three bytes give one chunk
    // call, with no packet, field or finish.
    client->decoding->fastMode = 1;
    pass(client, hexBytes("d0 01 02"));
    EXPECT_EQ(calls, "message 226 a status\nchunk Client 3\n");
    EXPECT_EQ(print.text(), "");
}

}  // namespace
