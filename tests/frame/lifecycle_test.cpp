// Exits, signal handlers, the clock, the string ring and error texts.
#include "frame/lifecycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "capture/reader.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "support/child.h"
#include "support/decoder_state.h"
#include "support/harness.h"

namespace {

constexpr uint32_t START_SECONDS = 1000000000;  // Sun Sep  9 01:46:40 2001 UTC

// Strings are placed from the top of tempBuffer downwards: the new offset is the old one minus the
// length and one byte for the terminator, and a string that no longer fits below starts again from
// the top. The steps imply a buffer of 2000 bytes: 1000 characters land at 2000 - 1001 = 999, 900
// at 999 - 901 = 98, and 200 would need 201 bytes below 98, so they wrap to 2000 - 201 = 1799.
TEST(TempString, RingHandsOutFromTheTopAndWraps) {
    // One call of tempString. The steps of a case run in order on the same ring without a reset
    // between them, so an offset depends on the steps before it.
    struct Step {
        int length;  // characters handed in
        int offset;  // where the copy lands
        int kept;    // characters of the copy
    };
    // The edge cases sit at the full buffer: 1999 characters and the terminator fill it exactly
    // from offset 0, after which even an empty string has to wrap, to 1999. 2500 characters are
    // cut to the same 1999.
    static const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"1000, 900, 200", {{1000, 999, 1000}, {900, 98, 900}, {200, 1799, 200}}},
        {"first call wraps at once", {{1, 1998, 1}, {0, 1997, 0}}},
        {"exact fit, then wrap", {{1999, 0, 1999}, {0, 1999, 0}}},
        {"too long is cut to fit", {{2500, 0, 1999}, {10, 1989, 10}}},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        char letter = 'a';
        for (const Step &step : c.steps) {
            // A new letter for each step keeps a stale copy of an earlier string from passing for
            // the new one.
            std::string text(step.length, letter++);
            const char *copy = tempString(text.c_str());
            EXPECT_EQ(copy - tempBuffer, step.offset) << c.name << ", " << step.length;
            EXPECT_EQ(tempOffset, step.offset) << c.name << ", " << step.length;
            ASSERT_GE(copy, tempBuffer) << c.name;
            // strnlen bounds the scan, so a copy without a terminator fails here instead of
            // sending the std::string below past the end of the buffer.
            ASSERT_LT(copy + strnlen(copy, TEMP_BUFFER_SIZE), tempBuffer + TEMP_BUFFER_SIZE)
                << c.name;
            EXPECT_EQ(std::string(copy), text.substr(0, step.kept)) << c.name;
        }
    }
}

// A returned pointer stays valid only until the ring comes round to it. The first string occupies
// 999 to 1999 and the second 98 to 998, so the third, at 1799, damages the first and leaves the
// second whole.
TEST(TempString, LaterStringsOverwriteTheOldestOnly) {
    resetDecoderState();
    const char *first = tempString(std::string(1000, 'a').c_str());
    const char *second = tempString(std::string(900, 'b').c_str());
    tempString(std::string(200, 'c').c_str());
    EXPECT_EQ(std::string(second), std::string(900, 'b'));
    // The third copy took the top 201 bytes, inside the first one.
    EXPECT_EQ(std::string(first, 800), std::string(800, 'a'));
    // Index 800 of the first string is offset 999 + 800 = 1799, exactly where the third copy
    // begins.
    EXPECT_EQ(first[800], 'c');
}

// Errors known to the system give its text; a number it does not know, large or negative, gives
// "Error" and the number rather than the C library's own wording for unknown errors.
TEST(ErrorString, SystemTextOrNumber) {
    static const struct {
        int error;
        const char *text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {99999, "Error 99999"},
        {-7, "Error -7"},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        // Set after the reset and directly before the call, because errorString takes its input
        // from errno and a library call in between could change it.
        errno = c.error;
        EXPECT_STREQ(errorString(), c.text) << c.error;
    }
}

// A termination signal replaces quitSignal with its own number, so the latest one is reported. It
// raises quitCount only while paused is 0: a signal that arrives during a wait does not count
// towards the second one that cuts the work short.
TEST(Signals, HandlersOnlyStoreTheirFlags) {
    static const struct {
        const char *name;
        int paused;
        int signal;
        int quitCountBefore;
        int quitSignalAfter;
        int quitCountAfter;
    } cases[] = {
        {.name = "while busy",
         .paused = 0,
         .signal = SIGTERM,
         .quitCountBefore = 0,
         .quitSignalAfter = SIGTERM,
         .quitCountAfter = 1},
        {.name = "second while busy",
         .paused = 0,
         .signal = SIGINT,
         .quitCountBefore = 1,
         .quitSignalAfter = SIGINT,
         .quitCountAfter = 2},
        {.name = "while waiting",
         .paused = 1,
         .signal = SIGHUP,
         .quitCountBefore = 0,
         .quitSignalAfter = SIGHUP,
         .quitCountAfter = 0},
    };
    for (const auto &c : cases) {
        resetDecoderState();
        paused = c.paused;
        quitCount = c.quitCountBefore;
        // The handler is called as a plain function, so this checks its effect on the flags
        // without depending on what is installed for the signal.
        catchInterrupt(c.signal);
        EXPECT_EQ(quitSignal, c.quitSignalAfter) << c.name;
        EXPECT_EQ(quitCount, c.quitCountAfter) << c.name;
    }
    resetDecoderState();
    quietOn(SIGABRT);
    EXPECT_EQ(quiet, 1);
    quietOff(SIGTRAP);
    EXPECT_EQ(quiet, 0);
    // Switching collection must not look like a request to quit, so quitSignal is still 0 from the
    // reset above.
    EXPECT_EQ(quitSignal, 0);
}

// Each termination and collection signal and SIGUSR1 writes one byte to the wake pipe,
// so that a wait that watches it and had not begun when the flags were checked still
// ends at once; without a pipe nothing is written. The handlers leave errno as it was.
TEST(Signals, TerminationAndCollectionSignalsWakeTheWait) {
    int fds[2];
    // Non-blocking, so that the read which expects an empty pipe returns -1 at once instead of
    // hanging the test.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    resetDecoderState();
    wakeFD = fds[1];
    unsigned char got[4];
    // A marker value. A handler can run between a failed call and the check of its errno, so
    // whatever it does itself must not show there afterwards.
    errno = ENOENT;
    quietOn(SIGABRT);
    EXPECT_EQ(errno, ENOENT);
    quietOff(SIGTRAP);
    EXPECT_EQ(errno, ENOENT);
    // Asking for up to four bytes shows an extra byte as a wrong count, and it empties the pipe
    // for the next check.
    EXPECT_EQ(read(fds[0], got, sizeof got), 2) << "each quiet toggle wakes the wait";
    catchSummaryRequest(SIGUSR1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(read(fds[0], got, sizeof got), 1) << "SIGUSR1 wakes the wait";
    EXPECT_EQ(summaryRequested, 1);
    catchInterrupt(SIGTERM);
    catchInterrupt(SIGINT);
    EXPECT_EQ(read(fds[0], got, sizeof got), 2);
    // -1 stands for no pipe. The flags must still be set in that state, as the checks of
    // quitSignal and quiet below show.
    wakeFD = -1;
    catchInterrupt(SIGHUP);
    quietOn(SIGABRT);
    catchSummaryRequest(SIGUSR1);
    // The write end is still open, so an empty pipe gives -1 here and not the 0 of an end of file.
    EXPECT_EQ(read(fds[0], got, sizeof got), -1) << "written without a pipe";
    EXPECT_EQ(quitSignal, SIGHUP);
    EXPECT_EQ(quiet, 1);
    close(fds[0]);
    close(fds[1]);
    resetDecoderState();
}

// Describes what is installed for a signal as one line of text, so that a test can compare several
// signals as a single string.
std::string describe(int signal) {
    struct sigaction now;
    // With a null new action, sigaction only reports the current one and changes nothing.
    sigaction(signal, nullptr, &now);
    std::string text = strsignal(signal);
    if (now.sa_handler == SIG_IGN)
        return text + ": ignored\n";
    if (now.sa_handler == SIG_DFL)
        return text + ": default\n";
    const char *name = now.sa_handler == catchInterrupt ? "catchInterrupt"
                       : now.sa_handler == quietOff     ? "quietOff"
                       : now.sa_handler == quietOn      ? "quietOn"
                                                        : "other";
    // The restart flag belongs in the text because it decides whether a blocking read survives the
    // signal: the collection handlers have it, the termination handlers do not.
    return text + ": " + name + ((now.sa_flags & SA_RESTART) ? ", restart\n" : "\n");
}

// A termination signal that was ignored beforehand must stay ignored, while the others still get
// their handlers.
TEST(Signals, InstalledHandlersAndInheritedIgnore) {
    static const struct {
        const char *name;
        int ignoredBefore;  // signal inherited as ignored, or 0
        const char *expected;
    } cases[] = {
        {"nothing ignored", 0,
         "Hangup: catchInterrupt\nInterrupt: catchInterrupt\nTerminated: catchInterrupt\n"
         "Trace/breakpoint trap: quietOff, restart\nAborted: quietOn, restart\n"},
        {"SIGINT ignored", SIGINT,
         "Hangup: catchInterrupt\nInterrupt: ignored\nTerminated: catchInterrupt\n"
         "Trace/breakpoint trap: quietOff, restart\nAborted: quietOn, restart\n"},
    };
    for (const auto &c : cases) {
        // Handlers belong to the whole process, so they are installed in a child and the test
        // process keeps its own.
        ChildResult r = runInChild([&] {
            resetDecoderState();
            // This has to come before the installation, which can only respect an ignored signal
            // that it finds already set.
            if (c.ignoredBefore != 0)
                signal(c.ignoredBefore, SIG_IGN);
            installSignalHandlers();
            std::string text;
            for (int s : {SIGHUP, SIGINT, SIGTERM, SIGTRAP, SIGABRT})
                text += describe(s);
            fputs(text.c_str(), stdout);
        });
        EXPECT_EQ(r.out, c.expected) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// True once the process sleeps in the kernel (here: in its read of an empty pipe).
bool sleeping(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program name in parentheses. The name may itself contain spaces
    // or parentheses, so the last one is searched for: in "12 (a) b) S 1" the S stands two
    // characters after it.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// In a child with the handlers installed: a helper process sends `signals` to it, each
// once it blocks in a read of an empty pipe, and writes one byte into the pipe byteMs
// later (a read that was restarted ends with it). The child prints how the read ended.
ChildResult blockedRead(const std::vector<int> &signals, bool ignoreInterrupt, int byteMs) {
    return runInChild([&] {
        resetDecoderState();
        // Starts with collection off, so that a SIGTRAP which arrives is visible as a change to 0.
        quiet = 1;
        if (ignoreInterrupt)
            signal(SIGINT, SIG_IGN);
        installSignalHandlers();
        int fds[2];
        if (pipe(fds) != 0)
            _exit(121);
        // Taken before the fork, so the helper has the number of the process it must signal.
        pid_t parent = getpid();
        pid_t helper = fork();
        if (helper == 0) {
            for (int s : signals) {
                // Waits at most about two seconds for the read to block. After that the signal is
                // sent anyway, so a missed state cannot hang the helper.
                for (int waited = 0; waited < 2000 && !sleeping(parent); waited += 5)
                    usleep(5000);
                // Right after an earlier signal the process may still show as sleeping although it
                // is about to wake. The pause gives the handler time to run and the read time to
                // block again before the next signal.
                usleep(20000);
                kill(parent, s);
            }
            // Where a signal should end the read, 5000 ms puts the byte far behind it, so the read
            // cannot end by data first. Where the read should go on, 200 ms ends it soon after the
            // last signal.
            usleep(byteMs * 1000);
            if (write(fds[1], "x", 1) != 1)
                _exit(1);
            // _exit leaves the exit handlers and unwritten output inherited from the parent alone,
            // so nothing is run or printed twice.
            _exit(0);
        }
        char byte;
        ssize_t n;
        std::string text;
        // Reads that a signal ends are retried while no termination signal has come.
        while ((n = read(fds[0], &byte, 1)) < 0 && errno == EINTR && quitSignal == 0)
            text += "EINTR, retried\n";
        text += n < 0 ? std::string("read: ") + strerror(errno) + "\n"
                      : "read: " + std::to_string(n) + " byte\n";
        text += "quitSignal " + std::to_string(quitSignal) + ", quitCount " +
                std::to_string(quitCount) + ", quiet " + std::to_string(quiet) + "\n";
        // When a signal ended the read, the helper is still in its long sleep, and waiting for it
        // without the kill would cost the full delay. If it has already exited, the kill does
        // nothing, as its number is not released before waitpid.
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
        fputs(text.c_str(), stdout);
    });
}

// No expected text contains "EINTR, retried", so a collection handler that lost its restart flag
// would fail here even though the byte still arrives. The ignored SIGINT leaves no trace at all:
// quitCount is 1 from SIGTERM alone.
TEST(Signals, WhatEachSignalDoesToABlockingWait) {
    static const struct {
        const char *name;
        std::vector<int> signals;
        bool ignoreInterrupt;
        int byteMs;
        const char *expected;
    } cases[] = {
        {.name = "SIGTERM ends the wait",
         .signals = {SIGTERM},
         .ignoreInterrupt = false,
         .byteMs = 5000,
         .expected = "read: Interrupted system call\nquitSignal 15, quitCount 1, quiet 1\n"},
        {.name = "SIGINT ends the wait",
         .signals = {SIGINT},
         .ignoreInterrupt = false,
         .byteMs = 5000,
         .expected = "read: Interrupted system call\nquitSignal 2, quitCount 1, quiet 1\n"},
        {.name = "SIGINT inherited as ignored, then SIGTERM",
         .signals = {SIGINT, SIGTERM},
         .ignoreInterrupt = true,
         .byteMs = 5000,
         .expected = "read: Interrupted system call\nquitSignal 15, quitCount 1, quiet 1\n"},
        {.name = "SIGTRAP switches collection on, the wait goes on",
         .signals = {SIGTRAP},
         .ignoreInterrupt = false,
         .byteMs = 200,
         .expected = "read: 1 byte\nquitSignal 0, quitCount 0, quiet 0\n"},
        {.name = "SIGTRAP then SIGABRT",
         .signals = {SIGTRAP, SIGABRT},
         .ignoreInterrupt = false,
         .byteMs = 200,
         .expected = "read: 1 byte\nquitSignal 0, quitCount 0, quiet 1\n"},
    };
    for (const auto &c : cases) {
        ChildResult r = blockedRead(c.signals, c.ignoreInterrupt, c.byteMs);
        EXPECT_EQ(r.out, c.expected) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// Ending on a signal is a normal end with status 0, and the message passes the same selection and
// prefixes as other status messages. Without a signal there is no message, and the given status
// becomes the exit status.
TEST(CleanExit, FinalStatusMessageAndExitStatus) {
    static const struct {
        const char *name;
        int quitSignal;
        int status;
        uint32_t option;
        const char *out;
    } cases[] = {
        {.name = "after SIGINT",
         .quitSignal = SIGINT,
         .status = 0,
         .option = SEL_STATUS,
         .out = "Exited on interrupt: 2\n"},
        {.name = "after SIGTERM, with the number prefix",
         .quitSignal = SIGTERM,
         .status = 0,
         .option = SEL_STATUS | SHOW_NUMBER,
         .out = "[0] Exited on interrupt: 15\n"},
        {.name = "after a signal, status messages not selected",
         .quitSignal = SIGTERM,
         .status = 0,
         .option = SEL_COMMANDS,
         .out = ""},
        {.name = "fatal error, no signal",
         .quitSignal = 0,
         .status = 1,
         .option = SEL_STATUS,
         .out = ""},
    };
    for (const auto &c : cases) {
        ChildResult r = runInChild([&] {
            resetDecoderState();
            settings.option = c.option;
            settings.printFile = stdout;
            quitSignal = c.quitSignal;
            initClock();
            cleanExit(c.status);
        });
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// A first termination signal while busy lets the pass in hand finish; a second one stops
// before the next packet of a stream or the next record of a capture file.
TEST(SecondSignal, StopsBeforeTheNextPacketOrRecord) {
    // Two data packets for port 2, "ab" and then "c". The running totals of 2 and 3 in the
    // expected lines show that both were processed in one pass.
    const Bytes packets = hexBytes("82 02 61 62 82 01 63");
    const Bytes records =
        CaptureBuilder().header(START_SECONDS, 0).message(0xE2, 5, "plain status").bytes;
    static const struct {
        const char *name;
        bool replay;
        int count;  // signals received while busy
        const char *out;
    } cases[] = {
        {"one signal, packets", false, 1,
         "Client(2) WRITE data count=2     TIN=2      txBytes=2   \n"
         "Client(2) WRITE data count=1     TIN=3      txBytes=3   \n"},
        {"two signals, packets", false, 2, "Exited on interrupt: 2\n"},
        {"one signal, records", true, 1,
         "Valid File Header - Sun Sep  9 01:46:40 2001\nplain status\n"},
        {"two signals, records", true, 2, "Exited on interrupt: 2\n"},
    };
    for (const auto &c : cases) {
        ChildResult r = runInChild([&] {
            resetDecoderState();
            settings.option = SEL_DATA | SEL_STATUS;
            settings.verify = 0;
            settings.printFile = stdout;
            quitSignal = SIGINT;
            // Sets the state that the handler would have left, so the threshold can be tested
            // without timing: at 1 both packets or records are still handled, at 2 not even the
            // first one is.
            quitCount = c.count;
            if (c.replay) {
                // Fills the input buffer as if one read had delivered both records, so the check
                // between records is reached without a file.
                memcpy(inBuf, records.data(), records.size());
                inRX = static_cast<int>(records.size());
                inDX = 0;
                inByte = 0;
                processInputBuffer();
            } else {
                memcpy(client->buffer, packets.data(), packets.size());
                client->dataEnd = static_cast<int>(packets.size());
                processPackets(client);
            }
        });
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// Packets still collected in outBuf must reach the capture file before the final status record, or
// the file would show the exit ahead of data that preceded it.
TEST(CleanExit, PendingPacketsThenTheStatusRecord) {
    TempDir dir;
    std::string capture = dir.path("cap");
    ChildResult r = runInChild([&] {
        resetDecoderState();
        outFile = fopen(capture.c_str(), "w");
        const Bytes pending = hexBytes("b0 0a 00");
        memcpy(outBuf, pending.data(), pending.size());
        outCount = 3;
        outHost = server;
        readClock = 1000;
        quitSignal = SIGHUP;
        initClock();
        cleanExit(0);
    });
    EXPECT_EQ(r.status, 0);
    Bytes bytes = readBytes(capture);
    // Ten bytes for the packet record, then seven bytes of record header and the 22 characters of
    // the status text.
    ASSERT_EQ(bytes.size(), 10u + 7u + 22u);
    // The record has its code, a four-byte clock, a two-byte length and the payload, high byte
    // first: readClock 1000 is 00 00 03 e8 and the three pending bytes give 00 03.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), hexBytes("e9 00 00 03 e8 00 03 b0 0a 00"));
    EXPECT_EQ(bytes[10], 0xe2);
    // The clock of the status record is the run's own, so only its length is fixed.
    EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 17), hexBytes("00 16"));
    EXPECT_EQ(std::string(bytes.begin() + 17, bytes.end()), "Exited on interrupt: 1");
}

// A buffered capture stream whose writes fail once `room` bytes have been taken.
struct Sink {
    // Shrinks with each accepted write; at 0 every write that carries bytes fails.
    int room;
    std::string taken;
};

ssize_t sinkWrite(void *cookie, const char *bytes, size_t size) {
    Sink *sink = static_cast<Sink *>(cookie);
    // A chunk that does not fit is refused whole, so taken holds complete chunks only and its size
    // is exact.
    if (static_cast<int>(size) > sink->room) {
        errno = ENOSPC;
        return -1;
    }
    sink->room -= static_cast<int>(size);
    sink->taken.append(bytes, size);
    return static_cast<ssize_t>(size);
}

// Bytes left in the stream's buffer can fail as late as the final flush, and a run that looked
// successful must then end with status 1 and a message. A status that already reports a failure,
// such as 2, is kept and no second message is added.
TEST(RealExit, LastCaptureBytesThatCannotBeWrittenAreAFailure) {
    static const char *const noSpace =
        "qvtrace: Error writing output file - No space left on device\n";
    static const struct {
        const char *name;
        int room;             // bytes the capture file can still take
        const char *pending;  // in the stream's buffer at the end
        int status;           // given to realExit, or to cleanExit
        int quitSignal;       // cleanExit instead of realExit when not 0
        const char *out;
        const char *err;
        int exitStatus;
    } cases[] = {
        {.name = "room for the bytes",
         .room = 100,
         .pending = "abc",
         .status = 0,
         .quitSignal = 0,
         .out = "taken: 3 bytes\n",
         .err = "",
         .exitStatus = 0},
        {.name = "no room",
         .room = 0,
         .pending = "abc",
         .status = 0,
         .quitSignal = 0,
         .out = "",
         .err = noSpace,
         .exitStatus = 1},
        {.name = "no room, after a failure of its own",
         .room = 0,
         .pending = "abc",
         .status = 2,
         .quitSignal = 0,
         .out = "",
         .err = "",
         .exitStatus = 2},
        // The status record is the last thing written, after the flush of cleanExit.
        {.name = "no room for the final status record",
         .room = 0,
         .pending = "",
         .status = 0,
         .quitSignal = SIGINT,
         .out = "Exited on interrupt: 2\n",
         .err = noSpace,
         .exitStatus = 1},
        {.name = "room for the final status record",
         .room = 100,
         .pending = "",
         .status = 0,
         .quitSignal = SIGINT,
         .out = "Exited on interrupt: 2\ntaken: 29 bytes\n",
         .err = "",
         .exitStatus = 0},
    };
    for (const auto &c : cases) {
        ChildResult r = runInChild([&] {
            resetDecoderState();
            settings.option = SEL_STATUS;
            settings.printFile = stdout;
            // Static because atexit accepts only a function without captures, which can reach the
            // sink in no other way.
            static Sink sink;
            sink = {c.room, ""};
            static char buffer[4096];
            cookie_io_functions_t functions = {nullptr, sinkWrite, nullptr, nullptr};
            outFile = fopencookie(&sink, "w", functions);
            // Full buffering keeps the few pending bytes in memory until the exit code flushes
            // them, so the failure appears there and not at the fputs. The buffer must be set
            // before the first output and outlive the stream, hence static.
            setvbuf(outFile, buffer, _IOFBF, sizeof buffer);
            fputs(c.pending, outFile);
            // Report what the stream passed on by the time the process ends.
            atexit([] {
                // Prints nothing when no byte got through, which is why the cases without room
                // expect no such line. The 29 bytes of the last case are one status record: 7 of
                // header and 22 of text.
                if (!sink.taken.empty())
                    printf("taken: %zu bytes\n", sink.taken.size());
            });
            if (c.quitSignal != 0) {
                quitSignal = c.quitSignal;
                initClock();
                cleanExit(c.status);
            }
            // Reached only without a quit signal, since cleanExit ends the process itself.
            realExit(c.status);
        });
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.exitStatus) << c.name;
    }
}

// Checks the clock against real time, so the upper bounds leave five seconds for a slow machine
// while the lower bounds are exact.
TEST(Clock, CountsMillisecondsFromTheOrigin) {
    resetDecoderState();
    initClock();
    EXPECT_GE(startMilliseconds, 0);
    EXPECT_LT(startMilliseconds, 1000);
    int now = getClock();
    EXPECT_GE(now, 0);
    EXPECT_LT(now, 5000);
    // An origin three and a half seconds earlier.
    if (startMilliseconds >= 500) {
        // The half second is taken off with a borrow, so that startMilliseconds stays within 0 to
        // 999. An origin of 10 s and 200 ms becomes 9 s and 700 ms, and 6 s and 700 ms once three
        // more seconds are removed.
        startMilliseconds -= 500;
    } else {
        startMilliseconds += 500;
        startSeconds -= 1;
    }
    startSeconds -= 3;
    now = getClock();
    // Moving the origin back by 3500 ms must raise the clock by at least that much; getting the
    // borrow wrong would put it a second off.
    EXPECT_GE(now, 3500);
    EXPECT_LT(now, 8500);
}

}  // namespace
