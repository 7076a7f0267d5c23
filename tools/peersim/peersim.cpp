// qvpeersim: plays the terminal server (-l, listen) or the port daemon (-c, connect) on
// 127.0.0.1 and runs a hand-written script of sends, pauses and expected bytes.
//
// Script lines (blank lines and lines starting with # are skipped):
//   send HEX...        send bytes, e.g. "send b0 0a 00"
//   sendtext TEXT      send the text after the blank (escapes \n \r \t \\ \xHH)
//   fill N             send N bytes of the raw counting pattern
//   fillpkt N          send N bytes of a stream of 1027-byte data packets for port 0
//   sleep MS           pause
//   expect HEX...      receive exactly these bytes
//   expecttext TEXT    receive exactly this text
//   expectchunk HEX... receive these bytes, all of them in a single receive
//   expectfill N       receive N bytes of the raw counting pattern, checked byte by byte
//   expectfillpkt N    receive N bytes of the packet pattern, checked byte by byte
//   expectnothing MS   no byte may arrive within MS milliseconds
//   expectclose        the peer closes its sending side with no further byte
//   shutdown           shut down the sending side
//   close              close the connection
//   accept / connect   close the connection and take the next one (listen / connect mode)
//
// "qvpeersim -F" prints a TCP port of 127.0.0.1 that is free at that moment and ends.
//
// Every wait is bounded: each expectation by -e (default 5000 ms), the whole run by -T
// (default 30000 ms). A failed expectation prints the script line and what arrived on
// standard error and ends with status 1.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../loopback.h"

namespace {

// Carries out a script, one line at a time, over a single TCP connection on the loopback address.
// main fills the settings from the arguments, sets the run's deadline, reads the whole script,
// opens the first connection and hands each line to runLine. Sends and receives work on the shared
// connFd, which is non-blocking, so that waiting happens in poll with a time limit. Received bytes
// pass through inBuf, where bytes one line leaves over wait for the next. A failed step ends the
// program in fail.
struct Settings {
    bool listenMode = false;
    // Stays -1 when neither -l nor -c is given, which parseArguments then refuses.
    int port = -1;
    int totalLimitMs = 30000;
    int expectLimitMs = 5000;
    int bufferBytes = 0;  // socket buffer sizes, 0 for the system's
    bool transcript = false;
    const char *scriptName = nullptr;
};

Settings settings;
// A time on the clock of nowMs, not a duration. It must be set before the first wait, since msLeft
// fails once it has passed.
int64_t runDeadline;
int lineNumber;
int listenFd = -1;
// -1 while there is no connection; requireConnection relies on that.
int connFd = -1;
unsigned char inBuf[65536];
size_t inStart, inEnd;  // unread received bytes are inBuf[inStart, inEnd)
// Remembers an end of stream already seen, so that a later line still learns of it. resetReceiver
// clears it for the next connection.
bool peerClosed;
// Positions in the two patterns, apart for each direction. They run on from line to line and
// across connections: "fill 100" and then "fill 50" send the positions 0 to 99 and 100 to 149.
uint64_t sendRawCount, sendPacketCount, recvRawCount, recvPacketCount;

// The monotonic clock keeps deadlines right when the time of day is changed.
int64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Ends the program with status 1, so callers need no return value for their failed steps. An
// strerror(errno) among the arguments is evaluated before anything is printed here.
[[noreturn]] void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "qvpeersim: line %d: ", lineNumber);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    exit(1);
}

void note(const char *format, ...) {
    if (!settings.transcript)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    fputc('\n', stdout);
    // When standard output is a pipe it is buffered in blocks; the flush lets a reader see each
    // step as it happens.
    fflush(stdout);
    va_end(args);
}

// Shows at most 16 bytes; 17 bytes give 16 pairs of digits and " ...". A piece is a blank, two
// digits and the closing zero, which fills its 4 characters.
std::string hexText(const unsigned char *bytes, size_t count) {
    std::string text;
    char piece[4];
    size_t shown = count > 16 ? 16 : count;
    for (size_t i = 0; i < shown; i++) {
        snprintf(piece, sizeof piece, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += piece;
    }
    if (shown < count)
        text += " ...";
    return text;
}

// Milliseconds left of a wait that would end at `deadline`, cut at the run's limit.
int msLeft(int64_t deadline) {
    // Checked first, so that every loop that asks for its time left also ends at the run's limit.
    if (nowMs() >= runDeadline)
        fail("time limit of %d ms reached", settings.totalLimitMs);
    // With 5000 ms to the caller's deadline and 3000 ms to the run's, the answer is 3000. A
    // caller's deadline that has passed gives 0, not a negative number, which poll would take as
    // no limit.
    int64_t end = deadline < runDeadline ? deadline : runDeadline;
    int64_t left = end - nowMs();
    return left < 0 ? 0 : static_cast<int>(left);
}

void waitFor(int fd, short events, int64_t deadline, const char *what) {
    for (;;) {
        pollfd p = {fd, events, 0};
        int left = msLeft(deadline);
        int r = poll(&p, 1, left);
        // poll also returns for an error or a hang-up on the socket; the call the caller makes
        // next then reports it.
        if (r > 0)
            return;
        if (r < 0 && errno != EINTR)
            fail("poll failed: %s", strerror(errno));
        // A timeout before `deadline` means the run's limit cut the wait short. The loop goes
        // round once more and msLeft reports that limit instead.
        if (r == 0 && nowMs() >= deadline)
            fail("timed out waiting for %s", what);
    }
}

// Called before listen and connect, because the receive buffer has a part in the window that the
// handshake offers.
void setUpSocket(int fd) {
    if (settings.bufferBytes > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &settings.bufferBytes, sizeof(int));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &settings.bufferBytes, sizeof(int));
    }
}

void makeNonBlocking(int fd) {
    int one = 1;
    // Without this, a small send could be held back until earlier data is acknowledged, and the
    // pauses of the script would not show on the wire.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // send and recv then return EAGAIN instead of blocking, which leads to waitFor and its
    // deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Bytes and the close of the old connection must not count for the new one. The pattern counters
// are left as they are.
void resetReceiver() {
    inStart = inEnd = 0;
    peerClosed = false;
}

void startListening() {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setUpSocket(listenFd);  // accepted sockets inherit the buffer sizes
    if (!bindLoopback(listenFd, settings.port) || listen(listenFd, 4) < 0) {
        fail("cannot listen on 127.0.0.1:%d: %s", settings.port, strerror(errno));
    }
    // A connection can vanish between poll and accept; a blocking accept would then wait past the
    // deadline.
    fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    // Printed with or without -v, and only after listen has succeeded, so whoever reads the line
    // can connect at once. For port 0 it is how the chosen port becomes known.
    printf("listening %d\n", boundPort(listenFd));
    fflush(stdout);
}

void acceptNext() {
    for (;;) {
        waitFor(listenFd, POLLIN, runDeadline, "a connection");
        connFd = accept(listenFd, nullptr, nullptr);
        if (connFd >= 0)
            break;
        // These errors mean that the connection is gone or a signal came in; the loop waits for
        // another one. Any other error is final.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            fail("accept failed: %s", strerror(errno));
        }
    }
    makeNonBlocking(connFd);
    resetReceiver();
    note("accepted");
}

// Retries while nothing listens yet, so the peer may be started first.
void connectNext() {
    for (;;) {
        // Each attempt gets a new socket, since the state of one whose connect has failed is not
        // specified.
        connFd = socket(AF_INET, SOCK_STREAM, 0);
        setUpSocket(connFd);
        if (connectLoopback(connFd, settings.port))
            break;
        // Kept before close, which may change errno.
        int error = errno;
        close(connFd);
        if (error != ECONNREFUSED && error != EINTR) {
            fail("cannot connect to 127.0.0.1:%d: %s", settings.port, strerror(error));
        }
        // Called only for its check: it ends the program once the run's limit is reached, and
        // without it this loop could go on for ever.
        msLeft(runDeadline);
        usleep(20000);
    }
    makeNonBlocking(connFd);
    resetReceiver();
    note("connected");
}

void closeConnection() {
    if (connFd >= 0)
        close(connFd);
    // Makes a second call harmless, as when "close" is followed by "accept" or by the end of the
    // script.
    connFd = -1;
}

void requireConnection() {
    if (connFd < 0)
        fail("no connection");
}

void sendBytes(const unsigned char *bytes, size_t count) {
    requireConnection();
    size_t done = 0;
    while (done < count) {
        // May take only part of the bytes when the socket buffer is nearly full; `done` marks
        // where the next call goes on. MSG_NOSIGNAL turns a broken connection into an error
        // instead of a signal.
        ssize_t n = send(connFd, bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits up to the run's limit, not that of -e, which is for expectations only.
            waitFor(connFd, POLLOUT, runDeadline, "room to send");
        } else {
            fail("send failed after %zu of %zu bytes: %s", done, count,
                 n == 0 ? "nothing sent" : strerror(errno));
        }
    }
}

// One receive into inBuf once the socket is readable; false when the peer has closed.
bool receiveSome(int64_t deadline, const char *what) {
    // Once the close has been seen there is nothing more to receive, so no further call is made.
    if (peerClosed)
        return false;
    // With everything read, the window goes back to the start, and the next receive can use all
    // 65536 bytes.
    if (inStart == inEnd)
        inStart = inEnd = 0;
    if (inEnd == sizeof inBuf) {
        memmove(inBuf, inBuf + inStart, inEnd - inStart);
        inEnd -= inStart;
        inStart = 0;
    }
    for (;;) {
        // Tried before any wait, so data that is already there is taken even when the deadline has
        // just passed.
        ssize_t n = recv(connFd, inBuf + inEnd, sizeof inBuf - inEnd, 0);
        if (n > 0) {
            inEnd += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            peerClosed = true;
            return false;
        }
        if (errno != EAGAIN && errno != EINTR)
            fail("receive failed: %s", strerror(errno));
        waitFor(connFd, POLLIN, deadline, what);
    }
}

using Generator = unsigned char (*)(uint64_t index);

// The values run from 0 to 250 and start again at index 251. As 251 divides no power of two, data
// shifted by 256 bytes, say, differs at every position.
unsigned char rawPattern(uint64_t index) {
    return static_cast<unsigned char>(index % 251);
}

// 1027-byte data packets for port 0 (0x90, count 1024), with counting data bytes.
unsigned char packetPattern(uint64_t index) {
    uint64_t offset = index % 1027;
    if (offset == 0)
        return 0x90;
    if (offset == 1)
        return 0x04;
    if (offset == 2)
        return 0x00;
    // Data bytes are counted without the headers, so the count runs on from packet to packet:
    // index 1026, the last of the first packet, gives 1023 % 253 = 11, and index 1030, the first
    // data byte of the second, gives 1024 % 253 = 12.
    return static_cast<unsigned char>((index / 1027 * 1024 + offset - 3) % 253);
}

// Receives `count` bytes and checks each against the expected bytes or the generator.
void expectBytes(const unsigned char *expected, Generator generator, uint64_t *counter,
                 size_t count, bool oneReceive) {
    requireConnection();
    // One deadline for all `count` bytes; it does not start again with each receive.
    int64_t deadline = nowMs() + settings.expectLimitMs;
    char what[64];
    size_t matched = 0;
    // Bytes left from an earlier receive would make it impossible to tell whether the chunk came
    // in one.
    if (oneReceive && inStart != inEnd)
        fail("bytes were already waiting before the chunk");
    while (matched < count) {
        // Receives only when all earlier bytes are used up, so what one line leaves over serves
        // the next.
        if (inStart == inEnd) {
            snprintf(what, sizeof what, "byte %zu of %zu", matched + 1, count);
            if (!receiveSome(deadline, what)) {
                fail("connection closed after %zu of %zu expected bytes", matched, count);
            }
            // More than `count` bytes are accepted; the surplus stays in inBuf for the next line.
            if (oneReceive && inEnd - inStart < count) {
                fail("the chunk came in pieces: first receive held %zu of %zu bytes",
                     inEnd - inStart, count);
            }
        }
        while (matched < count && inStart < inEnd) {
            // The counter itself does not move during the comparison; `matched` is added to it
            // here, and it advances once at the end.
            unsigned char want = expected ? expected[matched] : generator(*counter + matched);
            unsigned char got = inBuf[inStart];
            if (got != want) {
                fail("expected 0x%02x at byte %zu of %zu, got 0x%02x (then %s)", want, matched + 1,
                     count, got, hexText(inBuf + inStart, inEnd - inStart).c_str());
            }
            inStart++;
            matched++;
        }
    }
    if (counter != nullptr)
        *counter += count;
}

void expectNothing(int ms) {
    requireConnection();
    // Bytes that came in with an earlier expectation and were not asked for count as arrived.
    if (inStart != inEnd)
        fail("bytes arrived: %s", hexText(inBuf + inStart, inEnd - inStart).c_str());
    int64_t end = nowMs() + ms;
    for (;;) {
        pollfd p = {connFd, POLLIN, 0};
        // Worked out anew in each round, so a signal that interrupts poll does not lengthen the
        // wait.
        int left = msLeft(end);
        if (left == 0)
            return;
        int r = poll(&p, 1, left);
        if (r < 0 && errno != EINTR)
            fail("poll failed: %s", strerror(errno));
        // The socket also becomes readable when the peer closes. receiveSome tells the two apart,
        // and both fail.
        if (r > 0) {
            if (!receiveSome(end, "nothing"))
                fail("connection closed while expecting nothing");
            fail("bytes arrived: %s", hexText(inBuf + inStart, inEnd - inStart).c_str());
        }
    }
}

void expectClose() {
    requireConnection();
    int64_t deadline = nowMs() + settings.expectLimitMs;
    // Ends with the first bytes or with the close. Bytes left over from earlier lines skip the
    // loop and fail below, a close already seen passes at once, and a reset connection fails in
    // receiveSome.
    while (inStart == inEnd && receiveSome(deadline, "the close")) {
    }
    if (inStart != inEnd) {
        fail("bytes arrived instead of the close: %s",
             hexText(inBuf + inStart, inEnd - inStart).c_str());
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks are skipped wherever they stand, so "b0 0a" and "b00a" give the same two bytes. `high`
// holds the first digit of a pair, or -1 between pairs: "b0" is 11 * 16 + 0 = 176.
std::vector<unsigned char> parseHex(const std::string &text) {
    std::vector<unsigned char> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t')
            continue;
        int v = hexDigit(c);
        if (v < 0)
            fail("not a hex digit: '%c'", c);
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0)
        fail("odd number of hex digits");
    if (bytes.empty())
        fail("no bytes given");
    return bytes;
}

std::vector<unsigned char> parseText(const std::string &text) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A backslash at the very end has nothing to escape and stands for itself.
        if (c != '\\' || i + 1 == text.size()) {
            bytes.push_back(static_cast<unsigned char>(c));
            continue;
        }
        char e = text[++i];
        if (e == 'n') {
            bytes.push_back('\n');
        } else if (e == 'r') {
            bytes.push_back('\r');
        } else if (e == 't') {
            // The escape \x needs two hex digits after it: \x41 gives the single byte 0x41, and
            // the index then skips both digits.
            bytes.push_back('\t');
        } else if (e == 'x' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<unsigned char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            // Covers the doubled backslash, and lets any other escaped character stand for itself.
            bytes.push_back(static_cast<unsigned char>(e));
        }
    }
    if (bytes.empty())
        fail("no text given");
    return bytes;
}

long parseCount(const std::string &text) {
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // strtol accepts an empty text as 0, hence the separate test. "12x" stops at the "x" and is
    // refused, as is "-1".
    if (text.empty() || *end != '\0' || value < 0)
        fail("not a count: '%s'", text.c_str());
    return value;
}

// Sends in blocks of up to 16384 bytes, so a large count needs no large buffer: 40000 goes out as
// 16384, 16384 and 7232. The counter moves on after each block, which makes the next one continue
// the pattern.
void sendGenerated(Generator generator, uint64_t *counter, long count) {
    unsigned char block[16384];
    long left = count;
    while (left > 0) {
        long n = left > static_cast<long>(sizeof block) ? static_cast<long>(sizeof block) : left;
        for (long i = 0; i < n; i++)
            block[i] = generator(*counter + i);
        sendBytes(block, static_cast<size_t>(n));
        *counter += static_cast<uint64_t>(n);
        left -= n;
    }
}

void expectGenerated(Generator generator, uint64_t *counter, long count) {
    // Without expected bytes, expectBytes takes them from the generator. The data may come in any
    // number of receives.
    expectBytes(nullptr, generator, counter, static_cast<size_t>(count), false);
}

void runLine(const std::string &line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#')
        return;
    size_t end = line.find_first_of(" \t", start);
    std::string word = line.substr(start, end == std::string::npos ? end : end - start);
    std::string rest;
    // Only the one blank after the word is dropped. sendtext and expecttext use this text with any
    // further blanks at either end; the other commands use the trimmed copy.
    if (end != std::string::npos)
        rest = line.substr(end + 1);
    std::string trimmed = rest;
    size_t first = trimmed.find_first_not_of(" \t");
    trimmed = first == std::string::npos ? "" : trimmed.substr(first);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
        trimmed.pop_back();
    }

    if (word == "send" || word == "sendtext") {
        std::vector<unsigned char> bytes = word == "send" ? parseHex(trimmed) : parseText(rest);
        sendBytes(bytes.data(), bytes.size());
        note("send %zu: %s", bytes.size(), hexText(bytes.data(), bytes.size()).c_str());
    } else if (word == "fill" || word == "fillpkt") {
        long count = parseCount(trimmed);
        if (word == "fill") {
            sendGenerated(rawPattern, &sendRawCount, count);
        } else {
            sendGenerated(packetPattern, &sendPacketCount, count);
        }
        note("%s %ld", word.c_str(), count);
    } else if (word == "sleep") {
        long ms = parseCount(trimmed);
        int64_t until = nowMs() + ms;
        int left;
        // usleep can return early on a signal, so the time left is worked out again. msLeft also
        // ends a sleep that would outlast the run's limit.
        while ((left = msLeft(until)) > 0)
            usleep(static_cast<useconds_t>(left) * 1000);
        note("sleep %ld", ms);
    } else if (word == "expect" || word == "expecttext" || word == "expectchunk") {
        std::vector<unsigned char> bytes =
            word == "expecttext" ? parseText(rest) : parseHex(trimmed);
        expectBytes(bytes.data(), nullptr, nullptr, bytes.size(), word == "expectchunk");
        // Reached only when every byte matched, so the expected bytes printed here are the
        // received ones.
        note("recv %zu: %s", bytes.size(), hexText(bytes.data(), bytes.size()).c_str());
    } else if (word == "expectfill" || word == "expectfillpkt") {
        long count = parseCount(trimmed);
        if (word == "expectfill") {
            expectGenerated(rawPattern, &recvRawCount, count);
        } else {
            expectGenerated(packetPattern, &recvPacketCount, count);
        }
        note("recv %ld checked", count);
    } else if (word == "expectnothing") {
        long ms = parseCount(trimmed);
        expectNothing(static_cast<int>(ms));
        note("nothing for %ld ms", ms);
    } else if (word == "expectclose") {
        expectClose();
        note("closed by peer");
    } else if (word == "shutdown") {
        requireConnection();
        // Closes one direction only; later lines can still expect bytes from the peer.
        if (shutdown(connFd, SHUT_WR) < 0)
            fail("shutdown failed: %s", strerror(errno));
        note("shutdown");
    } else if (word == "close") {
        closeConnection();
        // In the wrong mode "accept" and "connect" match no branch and are reported as unknown
        // commands.
        note("close");
    } else if (word == "accept" && settings.listenMode) {
        closeConnection();
        acceptNext();
    } else if (word == "connect" && !settings.listenMode) {
        closeConnection();
        connectNext();
    } else {
        fail("unknown command '%s'", word.c_str());
    }
}

[[noreturn]] void printFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 makes the kernel choose. The socket never listens or connects, so closing
    // it gives the port back at once.
    int port = fd < 0 || !bindLoopback(fd, 0) ? -1 : boundPort(fd);
    if (port < 0) {
        fprintf(stderr, "qvpeersim: no free port: %s\n", strerror(errno));
        exit(1);
    }
    printf("%d\n", port);
    close(fd);
    exit(0);
}

// The usage: on standard error with status 2 after a wrong call, on standard output
// with status 0 for -h.
[[noreturn]] void usage(FILE *out = stderr, int status = 2) {
    fprintf(out,
            "usage: qvpeersim (-l PORT | -c PORT) [-T total-ms] [-e expect-ms] "
            "[-b socket-buffer-bytes] [-v] script|-\n"
            "       qvpeersim -F\n"
            "       qvpeersim -h\n"
            "  -l PORT  play the terminal server: listen on 127.0.0.1:PORT (0: any free\n"
            "           port); prints \"listening PORT\" once ready\n"
            "  -c PORT  play the port daemon: connect to 127.0.0.1:PORT\n"
            "  -v       print a transcript on standard output\n"
            "  -F       print a free port of 127.0.0.1 and end\n"
            "  -h       print this usage on standard output and end\n");
    exit(status);
}

void parseArguments(int argc, char **argv) {
    int letter;
    while ((letter = getopt(argc, argv, "l:c:T:e:b:vFh")) != -1) {
        switch (letter) {
            case 'F':
                // This call and the usage call below end the program, so neither case needs a
                // break.
                printFreePort();
            case 'h':
                usage(stdout, 0);
            case 'l':
                settings.listenMode = true;
                settings.port = atoi(optarg);
                break;
            case 'c':
                settings.listenMode = false;
                settings.port = atoi(optarg);
                break;
            case 'T':
                settings.totalLimitMs = atoi(optarg);
                break;
            case 'e':
                settings.expectLimitMs = atoi(optarg);
                break;
            case 'b':
                settings.bufferBytes = atoi(optarg);
                break;
            case 'v':
                settings.transcript = true;
                break;
            default:
                usage();
        }
    }
    // Exactly one argument, the script, must follow the options.
    if (optind + 1 != argc || settings.port < 0 || settings.port > 65535)
        usage();
    // Port 0 lets the system choose when listening, but is nothing to connect to.
    if (!settings.listenMode && settings.port == 0)
        usage();
    if (settings.totalLimitMs <= 0 || settings.expectLimitMs <= 0)
        usage();
    settings.scriptName = argv[optind];
}

}  // namespace

int main(int argc, char **argv) {
    parseArguments(argc, argv);
    // Without this, a closed reader of standard output would end the program at its next
    // transcript line.
    signal(SIGPIPE, SIG_IGN);
    runDeadline = nowMs() + settings.totalLimitMs;

    std::vector<std::string> lines;
    std::ifstream file;
    std::istream *in = &std::cin;
    if (strcmp(settings.scriptName, "-") != 0) {
        file.open(settings.scriptName);
        if (!file) {
            fprintf(stderr, "qvpeersim: cannot read %s\n", settings.scriptName);
            // Status 2, as for a wrong call, keeps this apart from status 1 of a failed script.
            return 2;
        }
        in = &file;
    }
    // The script is read to its end before any socket is opened. With "-", the writer must
    // therefore close its end before "listening" is printed.
    for (std::string line; std::getline(*in, line);)
        lines.push_back(line);

    if (settings.listenMode) {
        startListening();
        // The first connection is made without a script line; an "accept" or "connect" in the
        // script asks for a further one.
        acceptNext();
    } else {
        connectNext();
    }
    for (size_t i = 0; i < lines.size(); i++) {
        // Counts from 1 and includes blank and comment lines, so the number in a message matches
        // the script.
        lineNumber = static_cast<int>(i + 1);
        runLine(lines[i]);
    }
    closeConnection();
    if (listenFd >= 0)
        close(listenFd);
    note("done");
    return 0;
}
