// Connection relay: listens for the port daemon, connects to the terminal server and
// forwards whole packets both ways.
//
// The start (name lookup, listening socket) runs before the capture file is opened, so a
// run that cannot start leaves the file alone; the status of the lookup is reported once
// the file is open. Port daemons outside the -A entries are closed at once.
//
// One thread, one wait over the two sockets per loop turn. Only bytes the decoder has
// consumed as whole packets are forwarded, one chunk (the packets one receive
// completed) per send; a chunk with nothing in front of it is sent straight after its
// receive, and only what a send leaves waits for writability. A termination or
// collection signal that arrives between the check of its flag and the start of a wait
// still ends the wait at once: the handler writes to a pipe that the wait watches.
#include "relay/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/pcapng.h"
#include "capture/records.h"
#include "capture/writer.h"
#include "decode/counters.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/describe.h"
#include "display/metrics.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "relay/metrics_server.h"
#include "relay/slowlink.h"

constexpr int FILL_LIMIT = 128400;      // above it: compaction, and no more reading
constexpr int KEEP_BYTES = 512;         // compaction keeps the last received bytes
constexpr int MIN_SHIFT = 1000;         // compaction moves bytes only to free more than this
constexpr int MAX_RECEIVE = 1600;       // largest single receive
constexpr int FLUSH_INTERVAL = 1000;    // ms between two timed flushes
constexpr int FLUSH_WAIT = 1500;        // wait time-out while a timed flush is due
constexpr int PROGRESS_INTERVAL = 250;  // ms between progress lines, and its time-out
constexpr int TIMER_MASK = 0xFFFFF;     // elapsed milliseconds modulo 2^20
constexpr int NO_TIMEOUT = -1;
constexpr int UNSENT_LIMIT = 131072;  // bytes a socket queues before it has sent them

constexpr int LOOKUP_TICK = 10;  // ms between two looks at a pending name lookup

// Relay-wide state, kept across connections.
static sockaddr_storage serverAddress;  // serverName's first IPv4 address, else its first IPv6
static socklen_t serverAddressLength;   // bytes of serverAddress in use
static int resolvedClock;               // clock of the lookup, for its status message
static int listenFD = -1;               // the listening socket, -1 once closed
static int flushPending = 1;            // activity since the last timed flush
static int lastFlushClock;              // readClock at the last timed flush
static int lastShownPacket = -1;        // packetNumber of the last progress line
static int lastProgressClock;           // readClock at the last progress line
static bool relayStarted;               // the start is reported: collection switches may be too
static bool receivedFull;  // a receive of this turn filled its size: more is likely waiting

static int wakeReadFD = -1;  // read end of the pipe the signal handlers write to

void resetRelay() {
    // The wake pipe is closed with both its ends, the write end named by wakeFD.
    if (wakeReadFD >= 0) {
        close(wakeReadFD);
        if (wakeFD >= 0)
            close(wakeFD);
    }
    wakeReadFD = -1;
    wakeFD = -1;
    memset(&serverAddress, 0, sizeof serverAddress);
    serverAddressLength = 0;
    resolvedClock = 0;
    listenFD = -1;
    flushPending = 1;
    lastFlushClock = 0;
    lastShownPacket = -1;
    lastProgressClock = 0;
    relayStarted = false;
    receivedFull = false;
}

// A failure that ends the relay: recorded and reported as an error, then the clean exit.
[[noreturn]] static void relayFailed(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void relayFailed(const char *format, ...) {
    va_list args;
    va_start(args, format);
    reportMessageV(REC_ERROR, getClock(), format, args);
    va_end(args);
    cleanExit(1);
}

// The collection signals' check point, on both sides of every wait. The message goes
// into the capture file at once, as no data may come to flush it; the print stream has
// it out before the relay waits again. A switch during the start waits for the capture
// file and the held-back status of the lookup, so it is recorded and comes after that
// status.
static void noteCollectionSwitch() {
    if (relayStarted && reportCollectionSwitch(getClock()))
        writeOutput();
}

// Opened with the first relayed connection, after its sockets, so that the pipe never
// takes a descriptor that the listening socket or a connection needs.
static void openWakePipe() {
    int fds[2];
    if (wakeReadFD >= 0 || pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0)
        return;
    wakeReadFD = fds[0];
    wakeFD = fds[1];
}

// Takes what the collection signals and SIGUSR1 wrote, so that the next wait waits again.
static void drainWakePipe() {
    char bytes[64];
    while (read(wakeReadFD, bytes, sizeof bytes) > 0) {
    }
}

// One wait with paused set, up to `limit` (none: without end). A termination signal that
// comes after the check of quitSignal writes to the wake pipe, which is in the wait's set,
// so the wait ends at once all the same; the signals are never blocked, so one also ends
// a write to a stuck print stream. Without the pipe, the signals are held back from the
// check until ppoll takes the old mask. `fds` has room for one more entry after its
// `count`. SIGTRAP, SIGABRT and SIGUSR1 end the wait the same way, which then ends as
// interrupted (EINTR), with the switch reported and the summary printed at the check after
// it; the caller enters the wait again.
static int waitOnce(pollfd *fds, nfds_t count, const timespec *limit) {
    int result;
    if (wakeReadFD >= 0) {
        fds[count] = {wakeReadFD, POLLIN, 0};
        paused = 1;
        if (quitSignal != 0) {
            paused = 0;
            cleanExit(0);
        }
        result = ppoll(fds, count + 1, limit, nullptr);
    } else {
        sigset_t heldSignals, oldMask;
        sigemptyset(&heldSignals);
        sigaddset(&heldSignals, SIGHUP);
        sigaddset(&heldSignals, SIGINT);
        sigaddset(&heldSignals, SIGTERM);
        sigaddset(&heldSignals, SIGTRAP);
        sigaddset(&heldSignals, SIGABRT);
        sigaddset(&heldSignals, SIGUSR1);
        sigprocmask(SIG_BLOCK, &heldSignals, &oldMask);
        if (quitSignal != 0) {
            sigprocmask(SIG_SETMASK, &oldMask, nullptr);
            cleanExit(0);
        }
        paused = 1;
        if ((relayStarted && collectionSwitchPending()) || summaryRequested != 0) {
            result = -1;  // switched or asked since the check above: handled below
            errno = EINTR;
        } else {
            result = ppoll(fds, count, limit, &oldMask);
        }
        int error = errno;
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        errno = error;
    }
    int error = errno;
    paused = 0;
    if (quitSignal != 0)
        cleanExit(0);
    if (wakeReadFD >= 0 && result > 0 && (fds[count].revents & POLLIN)) {
        // Only the collection signals and SIGUSR1 get here through the pipe: to the caller
        // it is the interrupted wait it would have been without the pipe, never a ready
        // socket.
        drainWakePipe();
        if (--result == 0) {
            result = -1;
            error = EINTR;
        }
    }
    noteCollectionSwitch();
    printRequestedSummary();
    errno = error;
    return result;
}

// After a wait that watched the metrics server's entry as well (`watched` > `count`):
// the server takes its turn, and to the caller a wait that only the server ended is an
// interrupted one.
static int servedWait(pollfd *fds, nfds_t count, nfds_t watched, int result) {
    if (watched == count)
        return result;
    int error = errno;
    bool ready = result > 0 && fds[count].revents != 0;
    serveMetrics(result > 0 ? &fds[count] : nullptr);
    if (ready)
        result--;
    if (result == 0) {
        result = -1;
        error = EINTR;
    }
    errno = error;
    return result;
}

// The relay's wait. The lines that the passes since the last wait printed go out before
// it blocks, so that nobody waits for them while the link is idle. After a full receive
// a look without waiting comes first, and a pass that has bytes to work on goes on
// without the write; after a short one the link has most likely gone quiet, and the look
// would only add a system call to the way of every packet.
static int pausedWait(pollfd *fds, nfds_t count, int timeoutMs) {
    noteCollectionSwitch();
    printRequestedSummary();
    // The metrics server's entry follows the caller's, and the wake pipe's follows it.
    nfds_t watched = count + static_cast<nfds_t>(metricsPollEntry(fds + count));
    if (printStreamPending()) {
        if (receivedFull) {
            static const timespec noWait = {0, 0};
            int result = servedWait(fds, count, watched, waitOnce(fds, watched, &noWait));
            if (result != 0)
                return result;
            watched = count + static_cast<nfds_t>(metricsPollEntry(fds + count));
        }
        flushPrintStream();
    }
    timeoutMs = watched > count ? metricsTimeout(timeoutMs) : timeoutMs;
    timespec timeout = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    int result = waitOnce(fds, watched, timeoutMs == NO_TIMEOUT ? nullptr : &timeout);
    return servedWait(fds, count, watched, result);
}

// The lookup runs in the resolver's own thread; the main flow waits in short paused
// waits, so a termination signal stops the run at once instead of after the resolver's
// time-out. The request stays valid when the run ends while it is still pending.
// *systemError: errno holds the cause of an EAI_SYSTEM result.
static int lookUpServer(const char *name, addrinfo **found, bool *systemError) {
    static addrinfo hints;
    static gaicb request;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    request.ar_name = name;
    request.ar_request = &hints;
    gaicb *list[] = {&request};
    int result = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    *systemError = true;
    if (result != 0)
        return result;
    // The resolver's thread does not pass its errno on.
    *systemError = false;
    pollfd none[1];  // room for the wait's own descriptor
    while ((result = gai_error(&request)) == EAI_INPROGRESS)
        pausedWait(none, 0, LOOKUP_TICK);
    *found = request.ar_result;
    return result;
}

// The first IPv4 address, else the first IPv6 one.
static const addrinfo *preferredAddress(const addrinfo *found) {
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            return entry;
    }
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET6)
            return entry;
    }
    return nullptr;
}

// The server name as the lookup and its messages take it: none is the empty name.
static const char *serverNameText() {
    return settings.serverName != nullptr ? settings.serverName : "";
}

static void resolveServer() {
    addrinfo *found = nullptr;
    const char *name = serverNameText();
    bool systemError;
    int result = lookUpServer(name, &found, &systemError);
    const addrinfo *chosen = result == 0 ? preferredAddress(found) : nullptr;
    if (chosen == nullptr) {
        const char *text = result == 0                           ? gai_strerror(EAI_NONAME)
                           : result == EAI_SYSTEM && systemError ? errorString()
                                                                 : gai_strerror(result);
        relayFailed("Server Name (%s) not found - %s", name, text);
    }
    memcpy(&serverAddress, chosen->ai_addr, chosen->ai_addrlen);
    serverAddressLength = chosen->ai_addrlen;
    freeaddrinfo(found);
    resolvedClock = getClock();
}

// The status of the lookup comes after the records that opening the output wrote, and
// so at their clock when the lookup was earlier.
static void reportResolved() {
    int clock = clockSince(lastRecordClock, resolvedClock) > 0 ? lastRecordClock : resolvedClock;
    reportMessage(REC_STATUS, clock, "Resolved hostname: %s", serverNameText());
}

// A listen step failed: the status of the lookup, held back for the capture file, still
// comes before its error.
[[noreturn]] static void listenFailed(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
static void listenFailed(const char *format, ...) {
    char error[MESSAGE_BUF_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(error, sizeof error, format, args);
    va_end(args);
    reportResolved();
    relayFailed("%s", error);
}

// The local address of -L, or every IPv4 address; port listenSocket.
static socklen_t formListenAddress(sockaddr_storage *local) {
    memset(local, 0, sizeof *local);
    uint16_t networkPort = htons(static_cast<uint16_t>(settings.listenSocket));
    if (settings.listenAddressGiven && settings.listenAddress.family == AF_INET6) {
        sockaddr_in6 *six = reinterpret_cast<sockaddr_in6 *>(local);
        six->sin6_family = AF_INET6;
        memcpy(&six->sin6_addr, settings.listenAddress.bytes, sizeof six->sin6_addr);
        six->sin6_port = networkPort;
        return sizeof *six;
    }
    sockaddr_in *four = reinterpret_cast<sockaddr_in *>(local);
    four->sin_family = AF_INET;
    if (settings.listenAddressGiven) {
        memcpy(&four->sin_addr, settings.listenAddress.bytes, sizeof four->sin_addr);
    } else {
        four->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    four->sin_port = networkPort;
    return sizeof *four;
}

static void startListening() {
    sockaddr_storage local;
    socklen_t length = formListenAddress(&local);
    listenFD = socket(local.ss_family, SOCK_STREAM, 0);
    if (listenFD < 0) {
        listenFailed("could not acquire socket for listen - %s", errorString());
    }
    int on = 1, off = 0;
    // A restart binds at once while connections of the last run are in TIME_WAIT; a
    // port that another socket listens on is still refused. Should the option not take,
    // a restart meets a bind error, reported below.
    (void)setsockopt(listenFD, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // "::" takes IPv4 clients too, whatever the system's default.
    if (local.ss_family == AF_INET6)
        (void)setsockopt(listenFD, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (bind(listenFD, reinterpret_cast<sockaddr *>(&local), length) < 0) {
        listenFailed("Could not bind to socket %d - %s", settings.listenSocket, errorString());
    }
    if (listen(listenFD, 1) < 0) {
        listenFailed("Cannot listen() to socket port %d - %s", settings.listenSocket,
                     errorString());
    }
}

void startRelay() {
    resolveServer();
    startListening();
}

static void flushOutputs() {
    flushPrintStream();
    flushCaptureFile();
    flushPcapng();
    reportStoppedRecordings();
}

// Waits for the next port daemon; its socket goes to client, its address to *peer.
static void acceptClient(sockaddr_storage *peer) {
    for (;;) {
        pollfd ready[3] = {{listenFD, POLLIN, 0}, {}, {}};
        int result = pausedWait(ready, 1, NO_TIMEOUT);
        if (result < 0 && errno == EINTR)
            continue;
        if (result > 0) {
            socklen_t length = sizeof *peer;
            int fd = accept(listenFD, reinterpret_cast<sockaddr *>(peer), &length);
            if (fd >= 0) {
                client->socket = fd;
                return;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
        }
        relayFailed("Error in accept() - %s", errorString());
    }
}

// The port daemon's address as a NetAddress; an IPv4 client on an IPv6 socket is IPv4.
static void clientNetAddress(const sockaddr_storage &peer, NetAddress *address, int *tcpPort) {
    memset(address, 0, sizeof *address);
    if (peer.ss_family == AF_INET6) {
        const sockaddr_in6 &six = reinterpret_cast<const sockaddr_in6 &>(peer);
        *tcpPort = ntohs(six.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) {
            address->family = AF_INET;
            address->bits = 32;
            memcpy(address->bytes, six.sin6_addr.s6_addr + 12, 4);
            return;
        }
        address->family = AF_INET6;
        address->bits = 128;
        memcpy(address->bytes, six.sin6_addr.s6_addr, 16);
        return;
    }
    const sockaddr_in &four = reinterpret_cast<const sockaddr_in &>(peer);
    *tcpPort = ntohs(four.sin_port);
    address->family = AF_INET;
    address->bits = 32;
    memcpy(address->bytes, &four.sin_addr, 4);
}

static bool prefixMatches(const NetAddress &entry, const NetAddress &address) {
    if (entry.family != address.family)
        return false;
    int whole = entry.bits / 8, rest = entry.bits % 8;
    if (memcmp(entry.bytes, address.bytes, static_cast<size_t>(whole)) != 0)
        return false;
    if (rest == 0)
        return true;
    unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return ((entry.bytes[whole] ^ address.bytes[whole]) & mask) == 0;
}

bool clientAllowed(const NetAddress &address) {
    if (settings.clientAddressCount == 0)
        return true;
    for (int i = 0; i < settings.clientAddressCount; i++) {
        if (prefixMatches(settings.clientAddress[i], address))
            return true;
    }
    return false;
}

// Takes the next port daemon that may be relayed; the others are closed at once.
static void acceptAllowedClient() {
    for (;;) {
        sockaddr_storage peer;
        acceptClient(&peer);
        NetAddress address;
        int clientPort = 0;
        clientNetAddress(peer, &address, &clientPort);
        char name[INET6_ADDRSTRLEN];
        if (inet_ntop(address.family, address.bytes, name, sizeof name) == nullptr)
            strcpy(name, "?");
        if (clientAllowed(address)) {
            serviceCounts.accepted++;
            reportMessage(REC_STATUS, getClock(), "Accepted client connection");
            reportMessage(REC_STATUS, getClock(), "Client address %s port %d", name, clientPort);
            return;
        }
        close(client->socket);
        serviceCounts.refused++;
        reportMessage(REC_ERROR, getClock(), "Refused client connection from %s", name);
        flushOutputs();
    }
}

// An interrupted connect goes on in the background: wait for its outcome. A
// termination signal is what interrupts it, and the stop then comes at once, not after
// a terminal server that does not answer has made the connect time out.
static int finishConnect(int fd) {
    pollfd done = {fd, POLLOUT, 0};
    int result;
    do {
        if (quitSignal != 0)
            cleanExit(0);
        result = poll(&done, 1, -1);
    } while (result < 0 && errno == EINTR);
    if (quitSignal != 0)
        cleanExit(0);
    if (result < 0)
        return -1;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return -1;
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

// 1 when the connection to the terminal server stands.
// The terminal server's address with its port, as a connect and the export want it.
static sockaddr_storage serverEndpoint() {
    sockaddr_storage remote = serverAddress;
    uint16_t networkPort = htons(static_cast<uint16_t>(settings.serverSocket));
    if (remote.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 &>(remote).sin6_port = networkPort;
    } else {
        reinterpret_cast<sockaddr_in &>(remote).sin_port = networkPort;
    }
    return remote;
}

static int connectServer() {
    server->socket = socket(serverAddress.ss_family, SOCK_STREAM, 0);
    if (server->socket < 0) {
        relayFailed("Cannot obtain connect socket - %s", errorString());
    }
    sockaddr_storage remote = serverEndpoint();
    int result =
        connect(server->socket, reinterpret_cast<sockaddr *>(&remote), serverAddressLength);
    if (result < 0 && errno == EINTR)
        result = finishConnect(server->socket);
    if (result < 0) {
        reportMessage(REC_ERROR, getClock(), "Cannot connect to server %s:%d - %s",
                      serverNameText(), settings.serverSocket, errorString());
        return 0;
    }
    return 1;
}

static int makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

static void setUpSockets() {
    if (makeNonBlocking(server->socket) < 0 || makeNonBlocking(client->socket) < 0) {
        reportMessage(REC_ERROR, getClock(), "Error making socket non-blocking - %s",
                      errorString());
    }
    int on = 1;
    if (setsockopt(client->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
        setsockopt(server->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        fprintf(stderr, "Cannot set TCP_NODELAY: %s\n", errorString());
    }
    // Chunks go out without a wait for writability, so the kernel's queue of bytes not
    // yet sent is kept short: a peer that stops reading holds the relay's buffer back,
    // and through it the sender, instead of a send buffer of megabytes.
    int unsent = UNSENT_LIMIT;
    setsockopt(client->socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    setsockopt(server->socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
}

// Direction `side` of the connection that begins: fresh, with the socket it was given,
// open both ways, its slow link starting now.
static void setUpStream(int side) {
    HostState &stream = runConnection.host[side];
    HostState fresh = freshStream(&runConnection, side);
    fresh.socket = stream.socket;
    fresh.readOpen = 1;
    fresh.forwardOpen = 1;
    fresh.linkClock = readClock;
    fresh.lastDataClock = readClock;
    stream = fresh;
}

static int nextSlot(int slot) {
    return slot + 1 == CHUNK_SLOTS ? 0 : slot + 1;
}

static bool ringFull(const HostState *stream) {
    return stream->sendPos != stream->decodePos && stream->chunkHead == stream->chunkTail;
}

static void dropWaiting(HostState *stream) {
    stream->sendPos = stream->decodePos;
    stream->chunkHead = stream->chunkTail;
}

// Drops forwarded bytes from the front of a full buffer, keeping the last received ones.
static void compact(HostState *stream) {
    if (stream->dataEnd <= FILL_LIMIT)
        return;
    int shift = stream->dataEnd - KEEP_BYTES;
    if (stream->sendPos < shift)
        shift = stream->sendPos;
    if (shift <= MIN_SHIFT)
        return;
    memmove(stream->buffer, stream->buffer + shift, stream->dataEnd - shift);
    stream->sendPos -= shift;
    stream->decodePos -= shift;
    stream->dataEnd -= shift;
}

// The wishes of one loop turn: read the stream's own socket, write the peer's socket.
struct TurnSets {
    bool wantRead[2];   // per stream: its socket joins the read set
    bool wantWrite[2];  // per stream: its peer's socket joins the write set
    int pacing;         // shortest pacing wait, 0 for none
};

static void chooseSets(HostState *stream, int index, TurnSets *sets) {
    compact(stream);
    sets->wantRead[index] = stream->readOpen && stream->dataEnd <= FILL_LIMIT && !ringFull(stream);
    sets->wantWrite[index] = false;
    if (!stream->forwardOpen)
        return;
    if (stream->decodePos > stream->sendPos) {
        int avail = stream->decodePos - stream->sendPos;
        int length = stream->chunkLength[stream->chunkTail];
        if (!(settings.option & OPT_SIMULATE)) {
            sets->wantWrite[index] = true;
            return;
        }
        int wait = pacingWait(avail, linkAllowance(stream), length);
        if (wait == 0) {
            sets->wantWrite[index] = true;
        } else if (sets->pacing == 0 || wait < sets->pacing) {
            sets->pacing = wait;
        }
    } else if (!stream->readOpen) {
        sets->wantWrite[index] = true;
    }
}

static void pushChunk(HostState *stream, int length) {
    // One receive adds at most 1600 bytes to a packet that was waiting, so a chunk
    // fits its 16-bit slot; the split keeps the ring's sum right all the same.
    while (length > 0) {
        int piece = length > 0xFFFF ? 0xFFFF : length;
        stream->chunkLength[stream->chunkHead] = static_cast<uint16_t>(piece);
        stream->chunkHead = nextSlot(stream->chunkHead);
        length -= piece;
    }
}

// One receive and its pass; the number of bytes received, 0 when none came.
static int receiveOnce(HostState *stream) {
    int room = STREAM_BUF_SIZE - stream->dataEnd;
    if (room > MAX_RECEIVE)
        room = MAX_RECEIVE;
    ssize_t n = recv(stream->socket, stream->buffer + stream->dataEnd, room, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        reportMessage(REC_ERROR, readClock, "%s read error - %s", stream->name, errorString());
        stream->readOpen = 0;
        // Nothing more goes to this socket. What waits for it is dropped now, so a full
        // buffer or ring of the peer's stream is freed and that side is read again.
        stream->peer->forwardOpen = 0;
        dropWaiting(stream->peer);
        endExportDirection(stream->peer, readClock);
        return 0;
    }
    if (n == 0) {
        int remain = stream->dataEnd - stream->decodePos;
        if (remain == 0) {
            reportMessage(REC_STATUS, readClock, "%s shutdown received", stream->name);
        } else {
            reportMessage(REC_STATUS, readClock, "%s shutdown received - %d bytes remain",
                          stream->name, remain);
        }
        stream->readOpen = 0;
        return 0;
    }
    int before = stream->decodePos;
    stream->dataEnd += static_cast<int>(n);
    if (settings.option & TIME_SLOW) {
        if (settings.option & OPT_SIMULATE) {
            estimateSimulatedDelay(stream);
        } else {
            estimateBacklogDelay(stream, static_cast<int>(n));
        }
    }
    processPackets(stream);
    pushChunk(stream, stream->decodePos - before);
    // Bytes that can no longer be forwarded are dropped once decoded and recorded, so
    // the stream is still read until its side closes and the connection can end.
    if (!stream->forwardOpen)
        dropWaiting(stream);
    return static_cast<int>(n);
}

static void sendShutdown(HostState *stream) {
    HostState *peer = stream->peer;
    if (shutdown(peer->socket, SHUT_WR) < 0) {
        reportMessage(REC_STATUS, getClock(), "%s: %s shutdown error - %s", settings.progName,
                      peer->name, errorString());
    } else if (stream->dataEnd == stream->sendPos) {
        reportMessage(REC_STATUS, getClock(), "%s shutdown sent", peer->name);
    } else {
        reportMessage(REC_STATUS, getClock(), "%s shutdown sent with %d partial packet bytes",
                      peer->name, stream->dataEnd - stream->sendPos);
    }
    stream->forwardOpen = 0;
    endExportDirection(stream, getClock());
}

// Sends the chunk at chunkTail; true when all of it went.
static bool sendChunk(HostState *stream) {
    int length = stream->chunkLength[stream->chunkTail];
    // MSG_NOSIGNAL: a peer that has gone gives an error here, not a broken-pipe signal.
    ssize_t n = send(stream->peer->socket, stream->buffer + stream->sendPos, length, MSG_NOSIGNAL);
    if (n > 0) {
        int sent = static_cast<int>(n);
        stream->sendPos += sent;
        if (sent < length) {
            stream->chunkLength[stream->chunkTail] = static_cast<uint16_t>(length - sent);
        } else {
            stream->chunkTail = nextSlot(stream->chunkTail);
        }
        if (settings.option & OPT_SIMULATE)
            advanceLinkClock(stream, sent, sent == length);
        return sent == length;
    }
    if (n == 0) {
        reportMessage(REC_STATUS, readClock, "%s: %s write count zero", settings.progName,
                      stream->name);
    } else {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return false;
        reportMessage(REC_STATUS, readClock, "%s: %s write error - %s", settings.progName,
                      stream->name, errorString());
    }
    dropWaiting(stream);
    stream->readOpen = 0;
    return false;
}

// Sends the waiting chunks, each with its own send, until one does not go whole. The
// slow link paces its chunks one a turn.
static void sendChunks(HostState *stream) {
    while (sendChunk(stream) && stream->decodePos > stream->sendPos &&
           !(settings.option & OPT_SIMULATE)) {
    }
}

static void timedFlush(int *timeout) {
    if (!flushPending)
        return;
    if ((clockSince(readClock, lastFlushClock) & TIMER_MASK) < FLUSH_INTERVAL) {
        *timeout = FLUSH_WAIT;
        return;
    }
    flushCaptureFile();
    flushPcapng();
    reportStoppedRecordings();
    flushPrintStream();
    lastFlushClock = readClock;
    flushPending = 0;
}

// The timed flush's look after a pass, which never sets a time-out.
static void timedFlushAtPass() {
    int unused = NO_TIMEOUT;
    timedFlush(&unused);
}

// Receives from a readable socket. A chunk with nothing waiting in front of it goes to
// the peer at once; the wait for writability is only for what a send left. A receive
// that filled its 1600 bytes is followed by another before the next wait, a few times,
// so that the other direction still has its turn. The timed flush is looked at after
// every pass: traffic that never lets the relay wait still has its lines out in time.
static void readStream(HostState *stream) {
    constexpr int MORE_RECEIVES = 8;
    for (int turn = 0; turn <= MORE_RECEIVES; turn++) {
        bool idle = stream->sendPos == stream->decodePos;
        int room = STREAM_BUF_SIZE - stream->dataEnd;
        int n = receiveOnce(stream);
        if (idle && stream->forwardOpen && stream->decodePos > stream->sendPos &&
            !(settings.option & OPT_SIMULATE))
            sendChunks(stream);
        timedFlushAtPass();
        bool full = n == MAX_RECEIVE && room > MAX_RECEIVE;
        receivedFull = receivedFull || n == MAX_RECEIVE;
        if (!full || stream->sendPos != stream->decodePos || !stream->readOpen || quitSignal != 0)
            return;
        compact(stream);
        if (stream->dataEnd > FILL_LIMIT)
            return;
        // The next receive is a new read step: its own clock, and the link idle again.
        readClock = getClock();
        idleLink(stream);
    }
}

static void sendStream(HostState *stream) {
    // A read error on the peer's socket ends forwarding towards it at once.
    if (!stream->forwardOpen)
        return;
    if (stream->sendPos == stream->decodePos) {
        sendShutdown(stream);
    } else {
        sendChunks(stream);
    }
}

static bool connectionOpen() {
    return client->readOpen || client->forwardOpen || server->readOpen || server->forwardOpen;
}

static void showProgress(int *timeout) {
    if (!(settings.option & OPT_MONITOR) || packetNumber == lastShownPacket)
        return;
    if ((clockSince(readClock, lastProgressClock) & TIMER_MASK) < PROGRESS_INTERVAL) {
        *timeout = PROGRESS_INTERVAL;
        return;
    }
    // The text's progress line goes to standard error: the lines before it go out first.
    flushPrintStream();
    describeProgress(out);
    lastShownPacket = packetNumber;
    lastProgressClock = readClock;
}

static void relayLoop() {
    openWakePipe();
    HostState *streams[2] = {client, server};
    while (connectionOpen()) {
        int timeout = NO_TIMEOUT;
        timedFlush(&timeout);
        showProgress(&timeout);
        TurnSets sets = {};
        for (int i = 0; i < 2; i++)
            chooseSets(streams[i], i, &sets);
        if (sets.pacing != 0)
            timeout = sets.pacing;

        // fds[i] is streams[i]'s socket: it is read for that stream and written for
        // its peer.
        pollfd fds[4];  // the last two for the metrics server and the wait
        for (int i = 0; i < 2; i++) {
            fds[i].events = static_cast<short>((sets.wantRead[i] ? POLLIN : 0) |
                                               (sets.wantWrite[1 - i] ? POLLOUT : 0));
            // As with select, a socket in neither set reports nothing, not even a hang-up.
            fds[i].fd = fds[i].events != 0 ? streams[i]->socket : -1;
            fds[i].revents = 0;
        }
        int result = pausedWait(fds, 2, timeout);
        int error = errno;
        readClock = getClock();
        if (result < 0) {
            if (error == EINTR)
                continue;
            errno = error;
            reportMessage(REC_ERROR, readClock, "Error in select() - %s", errorString());
            return;
        }
        if (result == 0)
            continue;

        flushPending = 1;
        receivedFull = false;
        bool readable[2], writable[2];
        for (int i = 0; i < 2; i++) {
            short ownEvents = fds[i].revents;
            readable[i] = sets.wantRead[i] && (ownEvents & (POLLIN | POLLHUP | POLLERR));
            // writable[i]: streams[i]'s peer socket can take bytes.
            short peerEvents = fds[1 - i].revents;
            writable[i] = sets.wantWrite[i] && (peerEvents & (POLLOUT | POLLHUP | POLLERR));
        }
        for (int i = 0; i < 2; i++) {
            idleLink(streams[i]);
            if (readable[i])
                readStream(streams[i]);
        }
        for (int i = 0; i < 2; i++) {
            if (writable[i])
                sendStream(streams[i]);
        }
    }
}

// An address as an end of the export's conversation; an IPv4-mapped address is IPv4.
static void endpointOf(const sockaddr_storage &address, ExportEndpoint *end) {
    NetAddress net;
    clientNetAddress(address, &net, &end->port);
    end->family = net.family;
    memcpy(end->bytes, net.bytes, sizeof end->bytes);
}

// The far end of a connected socket.
static void peerEndpoint(int fd, ExportEndpoint *end) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    memset(&peer, 0, sizeof peer);
    peer.ss_family = AF_INET;
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length);
    endpointOf(peer, end);
}

// The export's conversation runs between the port daemon and the terminal server.
static void startExport(const ExportEndpoint &daemon) {
    if (pcapngFile == nullptr)
        return;
    ExportEndpoint terminalServer;
    peerEndpoint(server->socket, &terminalServer);
    startExportConnection(daemon, terminalServer, getClock());
}

// A connection to the terminal server that failed: the port daemon's attempt, refused.
static void refuseExport(const ExportEndpoint &daemon) {
    if (pcapngFile == nullptr)
        return;
    sockaddr_storage remote = serverEndpoint();
    ExportEndpoint terminalServer;
    endpointOf(remote, &terminalServer);
    refuseExportConnection(daemon, terminalServer, getClock());
}

// The end of a connection in the export, once its last messages are out.
static void endExport(bool connected, const ExportEndpoint &daemon) {
    if (connected) {
        endExportConnection(getClock());
    } else {
        refuseExport(daemon);
    }
}

static void closeSockets() {
    HostState *streams[2] = {client, server};
    for (HostState *stream : streams) {
        if (close(stream->socket) < 0) {
            reportMessage(REC_STATUS, getClock(), "%s socket close error - %s", stream->name,
                          errorString());
        }
    }
}

int monitorConnection() {
    // Held back from the lookup until the capture file was opened behind it.
    reportResolved();
    relayStarted = true;
    for (;;) {
        flushOutputs();
        acceptAllowedClient();
        if (settings.option & OPT_ONCE) {
            close(listenFD);
            listenFD = -1;
        }
        ExportEndpoint daemon;
        peerEndpoint(client->socket, &daemon);
        bool connected = connectServer() != 0;
        if (connected) {
            reportMessage(REC_STATUS, getClock(), "Connected to Server");
            setUpSockets();
            setUpStream(0);
            setUpStream(1);
            resetConnection(&runConnection.state);
            startExport(daemon);
            serviceCounts.current = 1;
            relayLoop();
            serviceCounts.current = 0;
            endWindowSpans();
        }
        closeSockets();
        reportMessage(REC_STATUS, getClock(), "Connection closed");
        if (settings.option & OPT_ONCE) {
            reportMessage(REC_STATUS, getClock(), "Exit after one connection");
            endExport(connected, daemon);
            // The one connection was never relayed: the run failed.
            return connected ? 0 : 1;
        }
        endExport(connected, daemon);
        if (outFile != nullptr)
            writeCode(REC_RESET, getClock());
        // The ports of the connection that ended are closed, as a replay of its reset
        // marker shows them, until the next one begins.
        resetConnection(&runConnection.state);
    }
}
