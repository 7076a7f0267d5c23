// Capture file writer: record heads, data records, the module carried over a rotation,
// the flush order and the failures of writing.
#include "capture/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "capture/raw.h"
#include "capture/records.h"
#include "capture/writer_fixture.h"
#include "decode/framing.h"
#include "decode/stream.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/settings.h"
#include "support/decoder_state.h"

namespace {

// Calls the writer's functions inside the test process and compares the bytes they write. The
// writer works on globals: outFile and outPosition for the open file, outBuf, outCount and outHost
// for pending bytes, and outRecordModule with each stream's fileModuleBase for module selects. The
// fixture resets them around a test, and tests that loop over cases repeat that for each case. To
// get a rotation without filling a file, tests set outPosition to the size limit, so that the next
// write moves on. Failures that end the process are run in a child through EXPECT_EXIT.
TEST_F(WriterTest, RecordHeadsAndDataRecords) {
    open("cap", 0, 0);
    // Opening the output has already written the opening records, so the comparison starts behind
    // them.
    long start = outPosition;
    writeCode(REC_RESET, 70000);
    writeData(client, 0x01020304, textBytes("xyz").data(), 3);
    writeData(server, 0x01020304, textBytes("xyz").data(), 3);
    Bytes file = contents("cap");
    ASSERT_GE(file.size(), static_cast<size_t>(start));
    Bytes tail(file.begin() + start, file.end());
    // Numbers are written with the high byte first: 70000 is 0x00011170, hence 00 01 11 70. A
    // reset is the code and the clock, 5 bytes; a data record adds a two-byte length and its
    // payload, so 3 bytes of data take 10.
    EXPECT_EQ(tail, hexBytes("e7 00 01 11 70"
                             "e8 01 02 03 04 00 03 78 79 7a"
                             "e9 01 02 03 04 00 03 78 79 7a"));
    EXPECT_EQ(outPosition, start + 5 + 10 + 10);
}

// A record's length field has two bytes, so a payload ends at 65535 and a longer batch becomes
// several records with the same clock. 140000 gives 65535 + 65535 + 8930.
TEST_F(WriterTest, LongBatchesSplitIntoRecords) {
    static const struct {
        int length;
        bool throughOutBuf;
        std::vector<int> records;
    } cases[] = {
        {65535, false, {65535}},
        {65536, false, {65535, 1}},
        {70000, true, {65535, 4465}},
        {140000, false, {65535, 65535, 8930}},
    };
    static unsigned char batch[140000];
    // The term i / 256 shifts the pattern by one for every 256 bytes. With i * 7 alone the bytes
    // would repeat after 256, and a chunk taken from a wrong offset could go unnoticed.
    for (int i = 0; i < 140000; i++)
        batch[i] = static_cast<unsigned char>(i * 7 + i / 256);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        closeWriterOutput();
        resetWriterGlobals();
        std::string name = dir.path("split" + std::to_string(c.length));
        // The file is opened directly, without openOutput(), so it has no opening records and
        // outPosition starts at 0. The expected file then consists of data records alone.
        outFile = fopen(name.c_str(), "w");
        ASSERT_NE(outFile, nullptr);
        // This path takes the bytes, the side and the clock from the globals, as the end of a pass
        // does. The other one hands them to writeData() as arguments; both must split in the same
        // way.
        if (c.throughOutBuf) {
            memcpy(outBuf, batch, c.length);
            outCount = c.length;
            outHost = server;
            readClock = 42;
            writeOutput();
        } else {
            writeData(server, 42, batch, c.length);
        }
        CaptureBuilder expected;
        int at = 0;
        for (int n : c.records) {
            expected.data(false, 42, Bytes(batch + at, batch + at + n));
            at += n;
        }
        // Checks the table itself: the record sizes of a row have to add up to its length.
        ASSERT_EQ(at, c.length);
        fflush(outFile);
        EXPECT_EQ(readBytes(name), expected.bytes);
        // The position counts record heads as well as payload. For 70000 bytes in two records it
        // is 70000 + 2 * 7 = 70014.
        EXPECT_EQ(outPosition, static_cast<long>(expected.bytes.size()));
    }
}

TEST_F(WriterTest, RotationCarriesTheModuleIntoTheNewFile) {
    // A module base is the module times 16, so 48 is module 3 and 320 is module 20. Modules up to
    // 7 are selected by the single byte 0xF0 plus the module, f3 for 3; higher ones by f8 and the
    // module, f8 14 for 20. No select is added for module 0, where a reader starts after a header,
    // or when the payload opens with a select of its own.
    static const struct {
        const char *name;
        bool rotate;
        int recordModule;  // outRecordModule: module base at the record's first byte
        const char *payload;
        const char *newPayload;  // payload as written
    } cases[] = {
        {.name = "module 3",
         .rotate = true,
         .recordModule = 48,
         .payload = "10 aa bb 12 cc dd",
         .newPayload = "f3 10 aa bb 12 cc dd"},
        {.name = "module 7",
         .rotate = true,
         .recordModule = 112,
         .payload = "10 aa bb",
         .newPayload = "f7 10 aa bb"},
        {.name = "module 8",
         .rotate = true,
         .recordModule = 128,
         .payload = "10 aa bb",
         .newPayload = "f8 08 10 aa bb"},
        {.name = "module 20",
         .rotate = true,
         .recordModule = 320,
         .payload = "10 aa bb",
         .newPayload = "f8 14 10 aa bb"},
        {.name = "module 0",
         .rotate = true,
         .recordModule = 0,
         .payload = "10 aa bb",
         .newPayload = "10 aa bb"},
        {.name = "the record begins with a select",
         .rotate = true,
         .recordModule = 48,
         .payload = "f5 10 aa bb",
         .newPayload = "f5 10 aa bb"},
        {.name = "the record begins with 0xf8",
         .rotate = true,
         .recordModule = 320,
         .payload = "f8 02 10 aa bb",
         .newPayload = "f8 02 10 aa bb"},
        {.name = "no rotation",
         .rotate = false,
         .recordModule = 48,
         .payload = "10 aa bb",
         .newPayload = "10 aa bb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        closeWriterOutput();
        resetWriterGlobals();
        std::string base = caseDir.path("cap");
        // The setting points into base, so base has to live as long as the output is in use.
        settings.outFileName = base.c_str();
        settings.outFileCount = 3;
        settings.outFileSize = 1024;
        openOutput();
        // At 1024 the file counts as full and the next write rotates first; at 0 it has room and
        // the write stays in file 00.
        outPosition = c.rotate ? 1024 : 0;
        long before = outPosition;
        // The batch ends on module 5 for the client; the server is on module 9.
        client->decoding->fileModuleBase = 80;
        // Modules 5 and 9, both different from the modules in recordModule. The select must come
        // from outRecordModule, the state at the batch's first byte; one taken from fileModuleBase
        // would be f5 and fail the comparison.
        server->decoding->fileModuleBase = 144;
        outRecordModule = c.recordModule;
        Bytes payload = hexBytes(c.payload);
        writeData(client, 77, payload.data(), static_cast<int>(payload.size()));
        Bytes record = CaptureBuilder().data(true, 77, hexBytes(c.newPayload)).bytes;
        if (c.rotate) {
            EXPECT_EQ(outIndex, 1);
            fflush(outFile);
            // A file reached by rotation begins with a header alone, without the version status
            // and reset that open the first file.
            EXPECT_EQ(readBytes(base + "01"), concat({currentHeader(), record}));
            EXPECT_EQ(client->decoding->fileModuleBase, 80);
            // The new file holds nothing of the server yet, so its base returns to 0 and a later
            // server batch on module 9 will need a select again. The client keeps 80, because the
            // batch just written leaves a reader of the file on module 5.
            EXPECT_EQ(server->decoding->fileModuleBase, 0);
        } else {
            EXPECT_EQ(outIndex, 0);
            EXPECT_EQ(outPosition, before + static_cast<long>(record.size()));
            EXPECT_EQ(client->decoding->fileModuleBase, 80);
            EXPECT_EQ(server->decoding->fileModuleBase, 144);
        }
        closeWriterOutput();
    }
}

// The select takes two bytes of a batch that already fills a record: 2 + 65535 = 65537, so the
// first record ends with 65533 bytes of the batch and a second one carries the last 2. The select
// appears once, as the second record goes on in the same file.
TEST_F(WriterTest, ModuleSelectAndALongBatchAtARotation) {
    open("cap", 3, 1);
    outPosition = 1024;
    outRecordModule = 320;
    static unsigned char batch[65535];
    // The values stay below 0x70, so the batch does not open with a select, which would keep the
    // writer from adding one.
    for (int i = 0; i < 65535; i++)
        batch[i] = static_cast<unsigned char>(i % 0x70);
    writeData(client, 5, batch, 65535);
    Bytes expected =
        concat({currentHeader(),
                CaptureBuilder()
                    .data(true, 5, concat({hexBytes("f8 14"), Bytes(batch, batch + 65533)}))
                    .data(true, 5, Bytes(batch + 65533, batch + 65535))
                    .bytes});
    EXPECT_EQ(contents("cap01"), expected);
    EXPECT_EQ(outIndex, 1);
}

// A long pass queued when the file is full leaves room for the module select carried into
// the next file, so that its records are still cut between packets.
TEST_F(WriterTest, LongPassAtARotationIsCutBetweenPackets) {
    static const struct {
        const char *name;
        int fileModule;      // module base the old file expresses for the client
        const char *select;  // in front of the first record of the new file
    } cases[] = {
        {"extended select carried", 320, "f8 14"},
        {"short select carried", 48, "f3"},
    };
    Bytes stream;
    for (int i = 0; i < 16; i++) {
        unsigned count = i < 15 ? 4199 : 2502;  // 63030 + 2505 = 65535 bytes in all
        // These packets have a two-byte length behind 0x90, high byte first: 4199 is 10 67, which
        // makes a packet of 4202 bytes. Fifteen of them end at 63030, the last packet boundary
        // before the end of the stream.
        stream.insert(stream.end(), {0x90, static_cast<unsigned char>(count >> 8),
                                     static_cast<unsigned char>(count)});
        stream.insert(stream.end(), count, static_cast<unsigned char>(0x41 + i));
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        closeWriterOutput();
        resetWriterGlobals();
        settings.verify = 0;
        // Selecting data alone keeps the stream's own selects out of the files, so a select found
        // there was added by the writer.
        settings.option = SEL_DATA;
        std::string base = caseDir.path("cap");
        settings.outFileName = base.c_str();
        settings.outFileCount = 3;
        settings.outFileSize = 1 << 20;  // both records go into the next file
        openOutput();
        outPosition = settings.outFileSize;
        // With both bases equal, the old file already has the client on the right module and would
        // need no select. The one expected below is there purely because of the rotation.
        client->decoding->moduleBase = client->decoding->fileModuleBase = c.fileModule;
        // The bytes are placed where a read from the client would leave them, and dataEnd marks
        // their end. processPackets() then decodes them and passes them to the writer.
        memcpy(client->buffer, stream.data(), stream.size());
        client->dataEnd = static_cast<int>(stream.size());
        readClock = 8;
        processPackets(client);
        ASSERT_EQ(client->decodePos, client->dataEnd);
        ASSERT_EQ(outIndex, 1);
        fflush(outFile);
        Bytes select = hexBytes(c.select);
        // The stream would fill one record exactly, but with the select in front it no longer
        // fits. The cut has to fall at 63030, after the fifteenth packet; filling the first record
        // to 65535 would split the sixteenth.
        Bytes first(stream.begin(), stream.begin() + 63030);
        Bytes expected =
            concat({currentHeader(), CaptureBuilder()
                                         .data(true, 8, concat({select, first}))
                                         .data(true, 8, Bytes(stream.begin() + 63030, stream.end()))
                                         .bytes});
        Bytes written = readBytes(base + "01");
        // Comparing inside EXPECT_TRUE makes a failure report the size rather than print more than
        // 65000 bytes.
        EXPECT_TRUE(written == expected) << "cap01 holds " << written.size() << " bytes";
        closeWriterOutput();
    }
}

// Flushes are observed through streams whose write function logs their name.
std::string flushLog;
// stdio calls this when a stream hands on its buffer, so a stream with a single pending byte logs
// its name once per flush. Returning the full size reports success and keeps the stream free of
// errors.
ssize_t logWrite(void *cookie, const char *, size_t size) {
    flushLog += static_cast<const char *>(cookie);
    flushLog += ' ';
    return static_cast<ssize_t>(size);
}
// The name travels as the cookie and is read at each write, so it must outlive the stream; the
// string literals passed here do.
FILE *loggingStream(const char *name) {
    cookie_io_functions_t functions = {nullptr, logWrite, nullptr, nullptr};
    return fopencookie(const_cast<char *>(name), "w", functions);
}

TEST_F(WriterTest, WriteOutputFlushesInOrder) {
    outFile = loggingStream("out");
    rawReadFile = loggingStream("read");
    rawWriteFile = loggingStream("write");
    settings.printFile = loggingStream("print");
    // A flush with an empty buffer would not reach logWrite(), so each of these streams gets a
    // byte beforehand. The output stream gets its bytes from the record that writeOutput() writes.
    for (FILE *f : {settings.printFile, rawWriteFile, rawReadFile})
        fputc('x', f);
    flushLog.clear();
    outBuf[0] = 0x10;
    outCount = 1;
    writeOutput();
    // The print stream keeps its byte: it is flushed by its own rules, not per pass.
    EXPECT_EQ(flushLog, "out read write ");
    EXPECT_TRUE(printStreamPending());
    EXPECT_EQ(outCount, 0);
    // A head of 7 bytes and one byte of payload.
    EXPECT_EQ(outPosition, 8);
    for (FILE *f : {settings.printFile, rawWriteFile, rawReadFile})
        fclose(f);
    // The pointers are cleared because the streams are closed, and later cleanup must not use them
    // again. outFile stays open for the fixture to close.
    settings.printFile = rawReadFile = rawWriteFile = nullptr;
}

// Every file of a rotation, replayed alone, gives each data packet its true port. Only
// data packets are selected, so the streams' own module selects are not recorded and
// every select in the files was put there for the recording.
TEST_F(WriterTest, EveryRotatedFileReplaysWithTheRightPorts) {
    // The decoder is reset along with the writer, because this test sends real passes through
    // processPackets() and depends on both streams starting on module 0.
    resetDecoderState();
    resetWriterGlobals();
    settings.verify = 0;
    settings.option = SEL_DATA;
    open("cap", 3, 1);
    // The client stays on a module for several passes, switches between short and extended selects
    // and returns to 0, while the server is on module 20 throughout. A rotation can therefore fall
    // both on a change of module and in the middle of a stay.
    static const int clientModules[] = {3, 3, 3, 20, 20, 0, 20};
    std::map<int, int> truePort;  // packet id -> port
    std::vector<Bytes> files;
    int id = 0, carried[2] = {0, 0};
    auto collect = [&](int index) {
        // The set has three names and the test goes through at least eight files, so names are
        // used again. A file has to be read as soon as the writer has left it, before a later
        // rotation overwrites it.
        files.push_back(readBytes(baseName + (index < 10 ? "0" : "") + std::to_string(index)));
    };
    for (int pass = 0; pass < 150; pass++) {
        HostState *s = pass % 2 == 0 ? client : server;
        int module = s == client ? clientModules[(pass / 2) % 7] : 20;
        Bytes bytes = module < 8 ? Bytes{static_cast<unsigned char>(0xF0 + module)}
                                 : Bytes{0xF8, static_cast<unsigned char>(module)};
        int packets = 15 + (pass * 7) % 13;
        for (int k = 0; k < packets; k++, id++) {
            int low = (id * 5) % 16;
            truePort[id] = module * 16 + low;
            // The packet carries its own number in its two data bytes, high byte first, so each
            // one can be identified in the files. Packet 300 is 1c 01 2c: low is 300 * 5 % 16 = 12
            // and 300 is 0x012c. On module 20 its port is 20 * 16 + 12 = 332.
            bytes.insert(bytes.end(),
                         {static_cast<unsigned char>(0x10 | low),
                          static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)});
        }
        // The cases that need the carried select: a rotation in front of a batch whose
        // module select went into the old file.
        if (outPosition >= settings.outFileSize && module != 0 &&
            s->decoding->fileModuleBase == module * 16) {
            // Counted before the pass is processed, because the write changes both the position
            // and the base. The assertions after the loop use these counts to prove that the case
            // in question did occur for both sides.
            carried[s == client ? 0 : 1]++;
        }
        // Each pass starts again at the front of the buffer, as if the previous one had been sent
        // on completely.
        s->sendPos = s->decodePos = 0;
        memcpy(s->buffer, bytes.data(), bytes.size());
        s->dataEnd = static_cast<int>(bytes.size());
        readClock = pass;
        int index = outIndex;
        processPackets(s);
        ASSERT_EQ(s->decodePos, s->dataEnd) << "pass " << pass;
        // A changed index means that the pass moved on to another file, so the one under the old
        // index is complete.
        if (outIndex != index)
            collect(index);
    }
    // The last file is still open, and its buffered bytes have to be on disk before it is read.
    fflush(outFile);
    collect(outIndex);
    ASSERT_GE(carried[0], 1) << "no client batch on another module at a rotation";
    ASSERT_GE(carried[1], 1) << "no server batch on another module at a rotation";
    ASSERT_GE(files.size(), 8u);
    int next = 0;
    for (size_t f = 0; f < files.size(); f++) {
        std::vector<RecordedPacket> packets;
        std::string reason;
        ASSERT_TRUE(readRecordedPackets(files[f], packets, reason)) << "file " << f << reason;
        for (const RecordedPacket &p : packets) {
            int packetId = p.packet[1] * 256 + p.packet[2];
            EXPECT_EQ(packetId, next) << "file " << f;
            // Counting on from the packet found, not from the one expected, keeps a single lost
            // packet from failing all that follow.
            next = packetId + 1;
            EXPECT_EQ(p.port, truePort[packetId]) << "file " << f << " packet " << packetId;
        }
    }
    // Together with the order checked above, this proves that no packet was lost or written twice
    // over the rotations, including those at the end of the last file.
    EXPECT_EQ(next, id);
}

TEST_F(WriterDeathTest, OpeningFailures) {
    mkdir(dir.path("dir").c_str(), 0755);
    mkdir(dir.path("dir/cap01").c_str(), 0755);
    writeFile(dir.path("dir/cap00"), "junk");
    static const struct {
        const char *name;
        const char *base;
        int count;
        bool append;
        const char *message;
    } cases[] = {
        {.name = "open fails",
         .base = "missing/cap",
         .count = 0,
         .append = false,
         .message = "qvtrace: could not create/open @missing/cap - No such file or directory\n"},
        {.name = "open of 00 fails",
         .base = "missing/cap",
         .count = 3,
         .append = false,
         .message = "qvtrace: could not create/open @missing/cap00 - No such file or directory\n"},
        {.name = "a directory in the set with -o",
         .base = "dir/cap",
         .count = 3,
         .append = false,
         .message = "qvtrace: cannot overwrite @dir/cap01 - not a regular file\n"},
        {.name = "a directory in the set with -a",
         .base = "dir/cap",
         .count = 3,
         .append = true,
         .message = "qvtrace: cannot overwrite @dir/cap01 - not a regular file\n"},
    };
    for (const auto &c : cases) {
        std::string message = c.message;
        // The @ in the table stands for the temporary folder, whose name is known only at run
        // time.
        message.replace(message.find('@'), 1, dir.dir + "/");
        // The call to open() runs in a child process, so the globals it changes and its exit do
        // not affect the next case.
        EXPECT_EXIT(open(c.base, c.count, 1, c.append), ::testing::ExitedWithCode(1),
                    exactly(message))
            << c.name;
    }
    // Nothing of the set was touched.
    EXPECT_EQ(readFile(dir.path("dir/cap00")), "junk");
    EXPECT_FALSE(fileExists(dir.path("dir/cap02")));
}

TEST_F(WriterDeathTest, NoWriteAccess) {
    if (!canLoseWriteAccess())
        GTEST_SKIP() << "cannot run a child without root's access";
    // The child runs as another user and needs to enter the folder, but must not be able to write
    // to it.
    chmod(dir.dir.c_str(), 0755);
    writeFile(dir.path("cap00"), "junk");
    writeFile(dir.path("cap02"), "junk");
    // The file that may not be written is the last of the set, and cap00 is writable. With "junk"
    // still in cap00 afterwards, access must have been checked for the whole set before the first
    // file was touched.
    chmod(dir.path("cap02").c_str(), 0444);
    chmod(dir.path("cap00").c_str(), 0666);
    EXPECT_EXIT(
        {
            loseWriteAccess();
            open("cap", 3, 1);
        },
        ::testing::ExitedWithCode(1),
        exactly("qvtrace: no write access to " + dir.path("cap02") + " - Permission denied\n"));
    EXPECT_EQ(readFile(dir.path("cap00")), "junk");
    EXPECT_EQ(readFile(dir.path("cap02")), "junk");
}

// With -o, a file of the set that cannot be removed is only reported: the run goes on,
// file 01 is truncated when the rotation reaches it. File 00, which holds the lock, is
// never removed but emptied and used.
TEST_F(WriterDeathTest, FileThatCannotBeRemovedIsTruncatedInItsTurn) {
    if (!canLoseWriteAccess())
        GTEST_SKIP() << "cannot run a child without root's access";
    chmod(dir.dir.c_str(), 0755);  // no entry can be removed by the child
    for (const char *name : {"cap00", "cap01", "cap02"}) {
        writeFile(dir.path(name), std::string("old ") + name);
        // The files are writable by everyone although the folder is not. Removing a file needs
        // write access to the folder, emptying it needs access to the file, so here the first
        // fails and the second works.
        chmod(dir.path(name).c_str(), 0666);
    }
    EXPECT_EXIT(
        {
            loseWriteAccess();
            open("cap", 3, 1);
            outPosition = 1024;
            writeData(client, 9, textBytes("xyz").data(), 3);
            fflush(outFile);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        exactly("qvtrace: could not remove file " + dir.path("cap01") +
                " - Permission denied\n"
                "qvtrace: could not remove file " +
                dir.path("cap02") + " - Permission denied\n"));
    // The clocks of the opening records come from the running clock, so they are set to 0 before
    // the comparison. That nothing of "old cap00" remains shows that the file was emptied.
    Bytes first = zeroRunningClocks(readBytes(dir.path("cap00")));
    EXPECT_EQ(first, openingRecords(startSeconds, 0));
    EXPECT_EQ(readBytes(dir.path("cap01")),
              concat({currentHeader(), CaptureBuilder().data(true, 9, textBytes("xyz")).bytes}));
    // The single rotation went to file 01, so file 02 has not had its turn and keeps its old
    // contents.
    EXPECT_EQ(readFile(dir.path("cap02")), "old cap02");
}

// A replay has nothing to lose by stopping: a failed write of its capture file ends it.
TEST_F(WriterDeathTest, WritingFailuresEndAReplay) {
    static unsigned char small[64];
    // The lambdas capture nothing, as they have to convert to plain function pointers. They reach
    // the fixture through their argument and the writer through its globals.
    static const struct {
        const char *name;
        void (*fail)(WriterTest *);
        const char *message;
    } cases[] = {
        {"rotation: open fails",
         [](WriterTest *t) {
             t->open("open", 3, 1);
             // The directory is made after the set has been opened, since one already there would
             // be refused at opening, before any rotation.
             mkdir(t->dir.path("open01").c_str(), 0755);
             outPosition = 1024;
             writeData(client, 0, small, 1);
         },
         "qvtrace: cannot create/open @open01 - Is a directory\n"},
        {"rotation: close fails",
         [](WriterTest *t) {
             t->open("close", 3, 1);
             fclose(outFile);
             // A byte left in the buffer of a stream on /dev/full is written out when the stream
             // is closed, so that is where the error appears.
             outFile = fopen("/dev/full", "w");
             fputc('x', outFile);
             outPosition = 1024;
             advanceOutFile(0);
         },
         "qvtrace: error closing file @close00 - No space left on device\n"},
        {"payload write fails",
         [](WriterTest *t) {
             t->open("payload", 0, 0);
             fclose(outFile);
             outFile = fopen("/dev/full", "w");
             // With a buffer of 64 bytes the payload of 1000 cannot wait in memory, so the error
             // has to come up while writeData() writes it. The next case uses the default buffer
             // and 3 bytes, which puts the error off until the flush.
             setvbuf(outFile, reinterpret_cast<char *>(small), _IOFBF, sizeof small);
             static unsigned char payload[1000];
             writeData(client, 0, payload, sizeof payload);
         },
         "qvtrace: output file write error - No space left on device\n"},
        {"flush fails",
         [](WriterTest *t) {
             t->open("flush", 0, 0);
             fclose(outFile);
             outFile = fopen("/dev/full", "w");
             outCount = 3;
             writeOutput();
         },
         "qvtrace: Error writing output file - No space left on device\n"},
    };
    for (const auto &c : cases) {
        std::string message = c.message;
        size_t at = message.find('@');
        if (at != std::string::npos)
            message.replace(at, 1, dir.dir + "/");
        // Setting inFileName in the child makes the run a replay. The _exit(0) is reached only if
        // the writer returned in spite of the failure, and its status 0 then fails the expectation
        // of 1.
        EXPECT_EXIT(
            {
                settings.inFileName = "replayed.cap";
                c.fail(this);
                _exit(0);
            },
            ::testing::ExitedWithCode(1), exactly(message))
            << c.name;
    }
}

}  // namespace
