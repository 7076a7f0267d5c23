// The ways a packet capture comes in: standard input (either kind of file) and a file
// that is still being written (-I).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/pcap_builder.h"
#include "support/tshark.h"
#include "support/waits.h"

namespace {

const Endpoint daemonEnd = {"10.0.0.1", 40001};
const Endpoint serverEnd = {"10.0.0.2", 771};

const char *const requestLines =
    "Connection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port 771\n"
    "#1 Client(5) Open Request\n\topenType=Immediate open\n";
const char *const responseLines =
    "#1 Server(5) Open Response\n\topenType=Immediate open\n\tresponseCode=Success\n"
    "\topenPort=5\n";

Bytes sessionCapture(bool closed) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation c(capture, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    c.send(true, hexBytes("b5 0a 00"), 1000100);
    c.send(false, hexBytes("b5 0b 00 00 00 05"), 1000200);
    if (closed) {
        c.fin(true, 1000300);
        c.fin(false, 1000400);
    }
    TempDir dir;
    EXPECT_TRUE(capture.write(dir.path("s.pcap")));
    return readBytes(dir.path("s.pcap"));
}

std::string text(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Standard input takes a packet capture and a capture file alike, told apart by their
// first bytes however the pipe hands them over; -F stays for packet captures only.
TEST(PacketSource, StandardInputTakesEitherKind) {
    RunResult packets = runQvtrace({"-p", "a", "-i", "-"}, text(sessionCapture(true)));
    EXPECT_EQ(packets.out, std::string(requestLines) + responseLines + "Connection #1 closed\n");
    EXPECT_EQ(packets.err, "");
    EXPECT_EQ(packets.status, 0);

    Bytes capture =
        CaptureBuilder().header(1700000000, 0).data(true, 5, hexBytes("b5 0a 00")).bytes;
    RunResult own = runQvtrace({"-p", "c", "-i", "-"}, text(capture));
    EXPECT_EQ(own.out, "Client(5) Open Request\n\topenType=Immediate open\n");
    EXPECT_EQ(own.status, 0);

    RunResult filtered = runQvtrace({"-F", "tcp", "-i", "-"}, text(capture));
    EXPECT_EQ(filtered.err, "qvtrace: Option F applies only to packet captures\n");
    EXPECT_EQ(filtered.status, 2);

    RunResult junk = runQvtrace({"-i", "-"}, "ab");
    EXPECT_EQ(junk.err, "qvtrace: improper format input file (-)\n");
    EXPECT_EQ(junk.status, 2);
}

// A named pipe (as a shell's process substitution gives, too) is read once from its start
// as standard input is, and its writer writes every byte: either kind of file is told by
// its first bytes, and -F stays for packet captures only.
TEST(PacketSource, NamedPipeTakesEitherKind) {
    Bytes packets = sessionCapture(true);
    Bytes capture =
        CaptureBuilder().header(1700000000, 0).data(true, 5, hexBytes("b5 0a 00")).bytes;
    const std::string packetLines =
        std::string(requestLines) + responseLines + "Connection #1 closed\n";
    const struct {
        std::vector<std::string> options;
        Bytes input;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"-p", "a"}, packets, packetLines, "", 0},
        {{"-p", "a", "-F", "tcp port 771"}, packets, packetLines, "", 0},
        {{"-p", "c"}, capture, "Client(5) Open Request\n\topenType=Immediate open\n", "", 0},
        {{"-F", "tcp"}, capture, "", "qvtrace: Option F applies only to packet captures\n", 2},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const std::string pipe = dir.path("in");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // The writer opens its end once the program has opened the other.
        ssize_t written = -1;
        std::thread writer([&] {
            // A reader that ends early fails the write with EPIPE; the signal stays held
            // in this thread and goes with it.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            int fd = -1;
            waitUntil([&] { return (fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000);
            if (fd < 0)
                return;
            fcntl(fd, F_SETFL, 0);
            written = write(fd, c.input.data(), c.input.size());
            close(fd);
        });
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-i", pipe});
        RunResult r = runQvtrace(args);
        writer.join();
        EXPECT_EQ(r.out, c.out) << c.options.back();
        EXPECT_EQ(r.err, c.err) << c.options.back();
        EXPECT_EQ(r.status, c.status) << c.options.back();
        if (c.status == 0) {
            EXPECT_EQ(written, static_cast<ssize_t>(c.input.size())) << c.options.back();
        }
    }
}

// -I reads a packet capture as it grows: the frames written so far are decoded while the
// writer holds the rest, SIGUSR1 shows the open conversation's table so far, and a signal
// ends the run after the open conversations.
TEST(PacketSource, FollowsAPacketCaptureThatIsStillBeingWritten) {
    Bytes whole = sessionCapture(false);
    // The file header (24 bytes) and the handshake and the request: 4 frames of 54, 54,
    // 54 and 57 bytes with their 16-byte record heads.
    size_t firstPart = 24 + 3 * (16 + 54) + 16 + 57;
    ASSERT_GT(whole.size(), firstPart);
    TempDir dir;
    std::string path = dir.path("growing.pcap");
    writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(firstPart)));
    Process qv;
    qv.start(QVTRACE_PATH, "qvtrace", {"-p", "a", "-I", path});
    ASSERT_TRUE(qv.waitForOutput("openType=Immediate open\n")) << qv.outSoFar();
    EXPECT_EQ(qv.outSoFar(), requestLines);
    qv.signal(SIGUSR1);
    const std::string requestRow =
        "     5     0      0 closed       1       0        0        0       -          0"
        "     0.000     0.000     0.000     0.000  1970-01-01 00:00:01.000\n";
    ASSERT_TRUE(qv.waitForOutput(requestRow)) << qv.outSoFar();
    std::string summary = qv.outSoFar().substr(strlen(requestLines));
    EXPECT_EQ(summary.rfind("Summary\n", 0), 0u) << summary;
    EXPECT_NE(summary.find("\nConnection #1: client 10.0.0.1 port 40001, server 10.0.0.2 port "
                           "771\n  first packet"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.substr(summary.size() - requestRow.size()), requestRow);
    FILE *append = fopen(path.c_str(), "ab");
    ASSERT_NE(append, nullptr);
    fwrite(whole.data() + firstPart, 1, whole.size() - firstPart, append);
    fclose(append);
    ASSERT_TRUE(qv.waitForOutput("openPort=5\n")) << qv.outSoFar();
    qv.signal(SIGTERM);
    RunResult r = qv.wait();
    EXPECT_EQ(r.out, std::string(requestLines) + summary + responseLines +
                         "Connection #1 open at end of capture\nExited on interrupt: 15\n");
    EXPECT_EQ(r.status, 0);
}

// The lines of `out` without the status messages whose texts start as one of these.
std::string withoutStatus(const std::string &out, const std::vector<std::string> &starts) {
    std::string kept;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at + 1);
        at = end + 1;
        bool status = false;
        for (const std::string &start : starts)
            status = status || line.rfind(start, 0) == 0;
        if (!status)
            kept += line;
    }
    return kept;
}

// The pcapng file that -W makes of a capture file decodes, read back with -i, to the
// same packet lines as the capture file, each with its conversation's number in front.
TEST(PacketSource, ExportReadBackDecodesAsItsCaptureFile) {
    TempDir dir;
    std::string golden = std::string(QV_SOURCE_DIR) + "/tests/golden/session.cap";
    std::string exported = dir.path("session.pcapng");
    ASSERT_EQ(runQvtrace({"-i", golden, "-W", exported}).status, 0);
    RunResult original = runQvtrace({"-p", "a", "-x", "-i", golden});
    RunResult readBack = runQvtrace({"-p", "a", "-x", "-i", exported});
    ASSERT_EQ(readBack.status, 0) << readBack.err;
    // The export keeps the relay's messages as comments; the read back has its own.
    std::string packets = withoutStatus(
        original.out, {"Valid File Header", "Created by", "Connection Reset", "Resolved hostname",
                       "Accepted client", "Connected to", "Client shutdown", "Server shutdown",
                       "Connection closed", "Exit after"});
    std::string tagged;
    for (size_t at = 0; at < packets.size();) {
        size_t end = packets.find('\n', at);
        std::string line = packets.substr(at, end - at + 1);
        at = end + 1;
        tagged += line[0] == '\t' ? line : "#1 " + line;
    }
    EXPECT_GT(tagged.size(), 1000u);
    EXPECT_EQ(readBack.out,
              "Connection #1: client 192.0.2.1 port 40000, server 192.0.2.2 port 771\n" + tagged +
                  "Connection #1 closed\n");
}

// A frame that cannot be read is named by its number in the file, whatever the filter
// left out before it.
TEST(PacketSource, BadFramesAreNumberedAsTheFileCountsThem) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation web(capture, {"10.0.0.9", 40009}, {"10.0.0.8", 80}, 100, 200);
    web.handshake(1000000);
    TcpConversation ours(capture, daemonEnd, serverEnd, 1000, 5000);
    ours.handshake(1000100);
    capture.tcpDataOffset(4);
    ours.send(true, hexBytes("b5 0a 00"), 1000200);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    for (const std::vector<std::string> &filter :
         {std::vector<std::string>{}, std::vector<std::string>{"-F", "tcp port 771"}}) {
        std::vector<std::string> args = filter;
        args.insert(args.end(), {"-p", "a", "-i", dir.path("in.pcap")});
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.err, "qvtrace: Frame 7 of " + dir.path("in.pcap") +
                             ": TCP header length below 20 bytes\n")
            << filter.size();
        EXPECT_EQ(r.status, 1);
    }
}

// tcpdump -i any keeps a tagged frame's VLAN tags behind the cooked header: the frames of
// a tagged Ethernet capture, moved behind cooked headers, decode as before.
TEST(PacketSource, CookedCaptureKeepsVlanTags) {
    PcapBuilder tagged(Link::vlan);
    TcpConversation c(tagged, daemonEnd, serverEnd, 1000, 5000);
    c.handshake(1000000);
    c.send(true, hexBytes("b5 0a 00"), 1000100);
    c.send(false, hexBytes("b5 0b 00 00 00 05"), 1000200);
    TempDir dir;
    ASSERT_TRUE(tagged.write(dir.path("tagged.pcap")));
    char error[PCAP_ERRBUF_SIZE];
    pcap_t *in = pcap_open_offline(dir.path("tagged.pcap").c_str(), error);
    ASSERT_NE(in, nullptr) << error;
    PcapBuilder cooked(Link::cooked);
    pcap_pkthdr *header = nullptr;
    const unsigned char *bytes = nullptr;
    while (pcap_next_ex(in, &header, &bytes) == 1) {
        // Packet type, hardware type 1, address length 6, the address, then the frame's
        // type field (0x8100) and all that follows it.
        Bytes frame = hexBytes("00 00 00 01 00 06");
        frame.insert(frame.end(), bytes + 6, bytes + 12);
        frame.insert(frame.end(), {0, 0});
        frame.insert(frame.end(), bytes + 12, bytes + header->caplen);
        uint64_t micros = static_cast<uint64_t>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        cooked.frame(frame, micros);
    }
    pcap_close(in);
    ASSERT_TRUE(cooked.write(dir.path("cooked.pcap")));
    RunResult r = runQvtrace({"-p", "a", "-i", dir.path("cooked.pcap")});
    EXPECT_EQ(r.out,
              std::string(requestLines) + responseLines + "Connection #1 open at end of capture\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// -W of a packet capture exports each conversation with its own ends and the frames'
// times, interleaved as they came: read back, it decodes to the same lines.
TEST(PacketSource, ExportOfAPacketCaptureKeepsItsConversations) {
    PcapBuilder capture(Link::ethernet);
    TcpConversation one(capture, daemonEnd, serverEnd, 1000, 5000);
    TcpConversation two(capture, {"fd00::3", 40002}, {"fd00::4", 771}, 7000, 9000);
    one.handshake(1000000);
    two.handshake(1000010);
    one.send(true, hexBytes("b5 0a 00"), 1000123);
    two.send(true, hexBytes("f1 b5 0a 00"), 1000456);
    one.send(false, hexBytes("b5 0b 00 00 00 05"), 1000789);
    one.fin(true, 1000800);
    one.fin(false, 1000900);
    TempDir dir;
    ASSERT_TRUE(capture.write(dir.path("in.pcap")));
    RunResult direct =
        runQvtrace({"-c", "-p", "a", "-i", dir.path("in.pcap"), "-W", dir.path("out.pcapng")});
    ASSERT_EQ(direct.status, 0) << direct.err;
    RunResult readBack = runQvtrace({"-p", "a", "-i", dir.path("out.pcapng")});
    // The export ends what was still open with FINs from both ends, as at any exit.
    std::string open = "Connection #2 open at end of capture\n";
    std::string expected = direct.out;
    ASSERT_NE(expected.find(open), std::string::npos) << expected;
    expected.replace(expected.find(open), open.size(), "Connection #2 closed\n");
    EXPECT_EQ(readBack.out, expected);
    EXPECT_EQ(readBack.status, 0) << readBack.err;
    // The frames of the export: each conversation's ends, the data segments at the times
    // of the frames that brought them, to the microsecond.
    RunResult fields =
        runPcapTool("tshark", {"-r", dir.path("out.pcapng"), "-Y", "tcp.len > 0", "-T", "fields",
                               "-e", "frame.time_epoch", "-e", "ip.src", "-e", "ipv6.src", "-e",
                               "tcp.srcport", "-e", "tcp.dstport"});
    EXPECT_EQ(fields.out,
              "1.000123000\t10.0.0.1\t\t40001\t771\n"
              "1.000456000\t\tfd00::3\t40002\t771\n"
              "1.000789000\t10.0.0.2\t\t771\t40001\n");
}

}  // namespace
