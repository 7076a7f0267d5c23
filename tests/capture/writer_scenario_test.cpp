// Capture file writer as the built program runs it: failures at opening, the lock on
// the output, the input refused as output, and the repair of a file appended to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "support/capture_records.h"
#include "support/harness.h"

namespace {

// Runs the built qvtrace as a child process in a fresh temporary folder for each row and judges it
// by its messages, its exit status and the files it leaves. A row gives the arguments and the
// expected outcome; the loop under the table seeds the folder, runs the program and compares.
// Where records are compared, recordTexts() turns a file into one line of text without clocks, and
// opened() supplies the text of a run's opening records. HeldLock plays another process that holds
// the output. Failures to open or write must end with status 1, an output that is also the input
// with status 2.
TEST(WriterScenario, OpeningFailuresEndTheRunBeforeAnythingIsWritten) {
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {"an output that takes no byte",
         {"-o", "/dev/full", "-i", "in.cap"},
         "qvtrace: Error writing output file - No space left on device\n"},
        {"a directory in the set",
         {"-o", "cap", "-s", "3,1", "-i", "in.cap"},
         "qvtrace: cannot overwrite cap01 - not a regular file\n"},
        {"a directory in the set with -a",
         {"-a", "cap", "-s", "3,1", "-i", "in.cap"},
         "qvtrace: cannot overwrite cap01 - not a regular file\n"},
        {"a missing folder",
         {"-o", "sub/cap", "-i", "in.cap"},
         "qvtrace: could not create/open sub/cap - No such file or directory\n"},
        {"a missing folder with -s",
         {"-o", "sub/cap", "-s", "2,1", "-i", "in.cap"},
         "qvtrace: could not create/open sub/cap00 - No such file or directory\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeFile(dir.path("in.cap"), "");
        writeFile(dir.path("cap00"), "junk");
        // The directory sits at the second name of the set, behind the plain file cap00. A writer
        // that emptied or removed files while still going through the set would have destroyed
        // "junk" by the time it met cap01, so the check on cap00 below proves that the whole set
        // is looked at first.
        mkdir(dir.path("cap01").c_str(), 0755);
        RunResult r = runQvtrace(c.args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(readFile(dir.path("cap00")), "junk") << c.name;
        // cap02 would be the file after the directory in a set of three, and cap the output
        // without -s. Neither exists before the run, so finding one means that something was
        // created in spite of the failure.
        EXPECT_FALSE(fileExists(dir.path("cap02"))) << c.name;
        EXPECT_FALSE(fileExists(dir.path("cap"))) << c.name;
    }
}

}  // namespace

namespace {

// The raw files are buffered: a disk that takes none of their bytes shows at the flush
// that ends each pass, and ends the run as a failed raw write does.
TEST(WriterScenario, RawFileThatCannotBeFlushedEndsTheRun) {
    // Both rows fail with the same text because the message names the path given to the option,
    // not the option. The direction of the data record has to match the option: -r receives server
    // data and -w client data, and a record of the other side would leave /dev/full without a byte
    // to fail on.
    static const struct {
        const char *name;
        std::vector<std::string> args;
        bool isClient;
        const char *err;
    } cases[] = {
        {"server data into -r",
         {"-r", "/dev/full"},
         false,
         "qvtrace: Error writing /dev/full - No space left on device\n"},
        {"client data into -w",
         {"-w", "/dev/full"},
         true,
         "qvtrace: Error writing /dev/full - No space left on device\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        // The payload is one data packet: 82 opens it, 03 is its length and 61 62 63 is "abc".
        // Three bytes stay far below a stdio buffer, so nothing reaches the device until the
        // flush.
        writeBytes(dir.path("in.cap"), CaptureBuilder()
                                           .header(1000000000, 0)
                                           .data(c.isClient, 10, hexBytes("82 03 61 62 63"))
                                           .bytes);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-v", "-p", "s", "-i", "in.cap"});
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        // The header line proves that the run got past opening and had begun to replay when the
        // write failed. 1000000000 seconds is 01:46:40 on 9 September 2001 in UTC, so the expected
        // text holds only while the child prints its times in UTC.
        EXPECT_EQ(r.out, "Valid File Header - Sun Sep  9 01:46:40 2001\n") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

}  // namespace

namespace {

// The records of a capture file without their clocks, which come from the time of the
// run: "H" a header, "S:text" a status, "R" a reset, "C:hex" and "V:hex" data of the
// client and the server.
std::string recordTexts(const Bytes &file) {
    std::string out;
    // Records are joined by single spaces in file order, so a header, the status "old" and a reset
    // become "H S:old R". Dropping the clocks is what lets tests compare files written at
    // different moments.
    for (const CaptureRecord &r : parseCapture(file)) {
        if (!out.empty())
            out += ' ';
        std::string payload(r.payload.begin(), r.payload.end());
        std::string hex = hexOf(r.payload);
        switch (r.code) {
            case 0x4B:
                out += "H";
                break;
            case 0xE2:
                out += "S:" + payload;
                break;
            case 0xE7:
                out += "R";
                break;
            case 0xE8:
                out += "C:" + hex;
                break;
            case 0xE9:
                out += "V:" + hex;
                break;
            // An unexpected code is shown in decimal with its payload, 0x33 as "?51:", so that a
            // comparison fails with the stray record visible instead of passing over it.
            default:
                out += "?" + std::to_string(r.code) + ":" + payload;
        }
    }
    return out;
}

// The opening records of a run, with `status` after the version status when it is given.
std::string opened(const char *status = nullptr) {
    // The last character of VERSION_LINE is cut off, because the status record holds the version
    // text without it.
    std::string version = VERSION_LINE.substr(0, VERSION_LINE.size() - 1);
    // The order is fixed: header, version status, the optional status, reset. With "x" the result
    // is "H S:", the version, " S:x R". Callers that expect copied input records append them after
    // the R.
    return "H S:" + version + (status != nullptr ? std::string(" S:") + status : "") + " R";
}

// An advisory lock held by the test, as a running qvtrace holds it on its output.
struct HeldLock {
    // flock() also grants an exclusive lock on a descriptor opened for reading only, so the file's
    // contents are not touched. LOCK_NB makes a lock held elsewhere a failure rather than a wait.
    // The file must exist already: if it does not, the open fails, locked stays false and the
    // caller's assertion stops the test.
    explicit HeldLock(const std::string &path) {
        fd = open(path.c_str(), O_RDONLY);
        locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    // Closing the descriptor gives the lock back, so a HeldLock must stay in scope until the run
    // it is meant to block has ended.
    ~HeldLock() {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    bool locked = false;
};

// The lock belongs to the test's own open of the file, so the child's separate open of the same
// file conflicts with it just as if another qvtrace were running. The rows with -s place the lock
// on cap00, since that is the file that guards the whole set.
TEST(WriterScenario, OutputLockedByAnotherProcessIsLeftAlone) {
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *locked;  // the file whose lock another process holds
        const char *err;
    } cases[] = {
        {"-o", {"-o", "cap"}, "cap", "qvtrace: Output file cap is in use by another process\n"},
        {"-a", {"-a", "cap"}, "cap", "qvtrace: Output file cap is in use by another process\n"},
        {"-o -s: the set is not removed",
         {"-o", "cap", "-s", "3,1"},
         "cap00",
         "qvtrace: Output file cap00 is in use by another process\n"},
        {"-a -s: the lock is on file 00 whichever file is appended to",
         {"-a", "cap", "-s", "3,1"},
         "cap00",
         "qvtrace: Output file cap00 is in use by another process\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).bytes);
        // All three names are seeded for each row, whether or not its arguments use them, so one
        // check after the run covers the single file and the set alike. Each file holds its own
        // name, which would also show one file's contents ending up in another.
        for (const char *name : {"cap", "cap00", "cap01"})
            writeFile(dir.path(name), std::string("old ") + name);
        HeldLock lock(dir.path(c.locked));
        ASSERT_TRUE(lock.locked) << c.name;
        std::vector<std::string> args = c.args;
        // With -v a run that reads its input reports the file header, as the raw file test above
        // shows. The empty output expected below therefore means that the lock was tried before
        // the replay began.
        args.insert(args.end(), {"-v", "-i", "in.cap"});
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        for (const char *name : {"cap", "cap00", "cap01"})
            EXPECT_EQ(readFile(dir.path(name)), std::string("old ") + name) << c.name;
        EXPECT_FALSE(fileExists(dir.path("cap02"))) << c.name;
    }
}

// Two real processes compete here, while the test above holds the lock itself. The first run must
// be seen working before the second starts, and is then stopped by a signal so that its complete
// output can be checked.
TEST(WriterScenario, SecondRunOnTheSameOutputFailsWhileTheFirstWrites) {
    // The first run follows its input and so keeps writing until it is stopped. With -a
    // and no file 00, the lock is held on a file 00 made for it, removed at the end.
    static const struct {
        const char *name;
        std::vector<std::string> output;
        const char *written;  // the file the first run writes
        const char *err;      // of the second run
    } cases[] = {
        {"-o", {"-o", "cap"}, "cap", "qvtrace: Output file cap is in use by another process\n"},
        {"-a -s without file 00",
         {"-a", "cap", "-s", "3,10"},
         "cap01",
         "qvtrace: Output file cap00 is in use by another process\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"),
                   CaptureBuilder().header(START, 0).message(0xE2, 5, "first").bytes);
        // In the row with -a and -s this makes cap01 the one file of the set that exists, so the
        // first run appends to it although the lock is on cap00. The row with -o does not use it.
        writeBytes(dir.path("cap01"), CaptureBuilder().header(START, 0).bytes);
        // What the file held before the first run. In the -o row cap does not exist yet, so the
        // comparison at the end starts at the first byte; in the other row it skips the header
        // that cap01 already had.
        Bytes before = readBytes(dir.path(c.written));
        std::vector<std::string> args = c.output;
        args.insert(args.end(), {"-c", "-I", "in.cap"});
        Process first;
        first.start(QVTRACE_PATH, "qvtrace", args, dir.dir);
        // The text "first" comes out of the input's status record, so once it is seen the first
        // run has opened its output and holds the lock. Starting the second run earlier would
        // leave open which of the two gets there first.
        ASSERT_TRUE(first.waitForOutput("first\n", 5000)) << c.name << ": " << first.outSoFar();
        Bytes written = readBytes(dir.path(c.written));

        args.back() = "in.cap";
        // The element before the last is the -I added above. The second run reads in.cap with -i
        // and does not follow it, so it would end by itself if it wrongly got the output.
        args[args.size() - 2] = "-i";
        RunResult second = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(second.err, c.err) << c.name;
        EXPECT_EQ(second.status, 1) << c.name;
        EXPECT_EQ(readBytes(dir.path(c.written)), written) << c.name;

        // An interrupt is a regular end for a run that follows its input: the status is 0, nothing
        // goes to the error stream, and the capture gets a closing status with the signal's
        // number, 2 for SIGINT.
        first.signal(SIGINT);
        RunResult r = first.wait(5000);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        Bytes after = readBytes(dir.path(c.written));
        // The iterator arithmetic below is valid only if the file has not become shorter than it
        // was, so this has to stop the test rather than just record a failure.
        ASSERT_GE(after.size(), before.size()) << c.name;
        // One run's records after what the file held: the opening records, the copied
        // header, the status and the stop.
        EXPECT_EQ(recordTexts(Bytes(after.begin() + static_cast<long>(before.size()), after.end())),
                  opened() + " H S:first S:Exited on interrupt: 2")
            << c.name;
        // Neither row writes its records to cap00, so it must be absent in both. In the -a row
        // that proves that the file made for the lock is gone again after the run.
        EXPECT_EQ(fileExists(dir.path("cap00")), std::string(c.written) == "cap00") << c.name;
    }
}

// The refusal has to come before any output is opened, raw files included, because opening a file
// for replacement already empties it. The table therefore places the input behind -o, -a, -w and
// -r, alone and beside other outputs that must remain as they were.
TEST(WriterScenario, InputFileAsOutputIsRefusedBeforeAnythingIsWritten) {
    // "old.raw" is there before the run, "new.raw" is not: a refused run leaves the one
    // as it was and does not make the other.
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {"-o", {"-o", "in.cap", "-i", "in.cap"}, "qvtrace: Output file in.cap is the input file\n"},
        {"-a", {"-a", "in.cap", "-i", "in.cap"}, "qvtrace: Output file in.cap is the input file\n"},
        {"another name of the same file",
         {"-o", "link.cap", "-i", "./in.cap"},
         "qvtrace: Output file link.cap is the input file\n"},
        {"a file of the set",
         {"-o", "cap", "-s", "3,1", "-i", "cap01"},
         "qvtrace: Output file cap01 is the input file\n"},
        {"a file of the set with -a",
         {"-a", "cap", "-s", "3,1", "-i", "cap01"},
         "qvtrace: Output file cap01 is the input file\n"},
        {"-o beside raw files",
         {"-w", "old.raw", "-r", "new.raw", "-o", "in.cap", "-i", "in.cap"},
         "qvtrace: Output file in.cap is the input file\n"},
        {"-o beside raw files appended to",
         {"-w", "+new.raw", "-r", "+old.raw", "-o", "in.cap", "-i", "in.cap"},
         "qvtrace: Output file in.cap is the input file\n"},
        {"-w", {"-w", "in.cap", "-i", "in.cap"}, "qvtrace: Output file in.cap is the input file\n"},
        {"-r beside a raw file",
         {"-w", "new.raw", "-r", "link.cap", "-i", "in.cap"},
         "qvtrace: Output file link.cap is the input file\n"},
        {"-r appended to",
         {"-r", "+in.cap", "-i", "in.cap"},
         "qvtrace: Output file in.cap is the input file\n"},
    };
    const Bytes input = CaptureBuilder().header(START, 0).message(0xE2, 5, "kept").bytes;
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), input);
        // With this link the output and the input can be one file under two spellings, link.cap
        // and ./in.cap. Comparing the names as text would not notice that.
        ASSERT_EQ(symlink("in.cap", dir.path("link.cap").c_str()), 0);
        // cap00 and cap01 get the same bytes as in.cap. The rows with a set must still name cap01,
        // the file really being read, so equal contents alone do not count as being the input.
        writeBytes(dir.path("cap00"), input);
        writeBytes(dir.path("cap01"), input);
        writeFile(dir.path("old.raw"), "old");
        RunResult r = runQvtrace(c.args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Status 2 sets this refusal apart from the failures of opening and locking, which end
        // with 1.
        EXPECT_EQ(r.status, 2) << c.name;
        for (const char *name : {"in.cap", "cap00", "cap01"})
            EXPECT_EQ(readBytes(dir.path(name)), input) << c.name << ", " << name;
        EXPECT_FALSE(fileExists(dir.path("cap02"))) << c.name;
        EXPECT_FALSE(fileExists(dir.path("cap"))) << c.name;
        EXPECT_EQ(readFile(dir.path("old.raw")), "old") << c.name;
        EXPECT_FALSE(fileExists(dir.path("new.raw"))) << c.name;
    }
}

TEST(WriterScenario, RawFilesAreReplacedOnceTheReplayStarts) {
    // A client data packet of port 2, "abc", and a server one, "de".
    const Bytes input = CaptureBuilder()
                            .header(START, 0)
                            .reset(1)
                            .data(true, 10, hexBytes("82 03 61 62 63"))
                            .data(false, 20, hexBytes("82 02 64 65"))
                            .bytes;
    // A leading + on the name appends: "+old.w" turns "old-w" into "old-wabc", while plain "old.w"
    // leaves just "abc". The raw files get the data of the packets without the two bytes in front
    // of it, 82 and the length. The last row shows that a capture file written in the same run
    // changes nothing here.
    static const struct {
        const char *name;
        std::vector<std::string> args;
        const char *written;  // old.w after the run
        const char *read;     // old.r after the run
    } cases[] = {
        {"replaced", {"-w", "old.w", "-r", "old.r"}, "abc", "de"},
        {"appended to", {"-w", "+old.w", "-r", "+old.r"}, "old-wabc", "old-rde"},
        {"replaced beside a capture file",
         {"-w", "old.w", "-r", "old.r", "-o", "out.cap"},
         "abc",
         "de"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), input);
        writeFile(dir.path("old.w"), "old-w");
        writeFile(dir.path("old.r"), "old-r");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-v", "-i", "in.cap"});
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(readFile(dir.path("old.w")), c.written) << c.name;
        EXPECT_EQ(readFile(dir.path("old.r")), c.read) << c.name;
    }
}

// Each row appends a run to a file whose end is damaged in one way. Cutting the tail matters
// because a reader takes the length in a record's head on trust: new records written behind a half
// record would be swallowed as its missing payload.
TEST(WriterScenario, AppendCutsAnIncompleteLastRecordOff) {
    const Bytes whole = CaptureBuilder()
                            .header(START, 0)
                            .message(0xE2, 1, "old")
                            .reset(2)
                            .data(true, 3, hexBytes("00 61"))
                            .bytes;
    // The text of the whole records as recordTexts() gives it. The trailing space is the separator
    // in front of the opening records that follow.
    const std::string kept = "H S:old R C:00 61 ";
    // The number in the status counts the head as well as the payload. In "e9 00 00 00 09 00 04 01
    // 02" the code, the four clock bytes and the two length bytes make 7; the length promises 4
    // bytes and 2 are there, so 9 bytes go. A partial header counts as a cut record too, even when
    // it is the whole file. An unknown code is no incomplete record, and its bytes stay.
    static const struct {
        const char *name;
        Bytes tail;           // after the whole records
        bool onlyTail;        // the file holds nothing but the tail
        const char *removed;  // the status the append writes, or none
        bool leftAlone;       // the tail is not taken for records
    } cases[] = {
        {"whole records", {}, false, nullptr, false},
        {"a data record cut in its payload", hexBytes("e9 00 00 00 09 00 04 01 02"), false,
         "Removed 9 bytes of an incomplete record", false},
        {"a data record cut in its head", hexBytes("e8 00 00"), false,
         "Removed 3 bytes of an incomplete record", false},
        {"a message cut in its text", concat({hexBytes("e2 00 00 00 09 00 05"), textBytes("te")}),
         false, "Removed 9 bytes of an incomplete record", false},
        {"a reset cut short", hexBytes("e7 00 00 00"), false,
         "Removed 4 bytes of an incomplete record", false},
        {"a header cut short", textBytes("Kova-Qu"), false,
         "Removed 7 bytes of an incomplete record", false},
        {"a file with only part of a header", textBytes("Kova-Quorvane-1.0"), true,
         "Removed 17 bytes of an incomplete record", false},
        {"an unknown record", hexBytes("33 00 01 02 03 04 05 06"), false, nullptr, true},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).reset(4).bytes);
        Bytes old = c.onlyTail ? c.tail : concat({whole, c.tail});
        writeBytes(dir.path("cap"), old);
        RunResult r = runQvtrace({"-a", "cap", "-i", "in.cap"}, "", 20000, dir.dir);
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        Bytes file = readBytes(dir.path("cap"));
        // The length of the old contents that must survive: the entire file when the tail is left
        // alone, nothing when the file was just a tail, otherwise the whole records.
        size_t before = c.leftAlone ? old.size() : c.onlyTail ? 0 : whole.size();
        ASSERT_GE(file.size(), before) << c.name;
        EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<long>(before)),
                  Bytes(old.begin(), old.begin() + static_cast<long>(before)))
            << c.name;
        std::string opening = opened(c.removed);
        // Behind the surviving part come the opening records, with the status about the removed
        // bytes if there were any, and then the header and reset copied from in.cap.
        EXPECT_EQ(recordTexts(Bytes(file.begin() + static_cast<long>(before), file.end())),
                  opening + " H R")
            << c.name;
        // Parsing the file from its first byte proves that old and new records join without stray
        // bytes between them. The row with the unknown record is left out, since its bytes stay in
        // the middle of the file.
        if (!c.leftAlone) {
            std::string all = recordTexts(file);
            EXPECT_EQ(all, (c.onlyTail ? "" : kept) + opening + " H R") << c.name;
        }
    }
}

// -a adds records only to a capture file: anything else that is not empty is refused
// before a byte is written, and stays as it was.
TEST(WriterScenario, AppendRefusesAFileThatIsNotACapture) {
    // The text with "2.0" differs from a header at its version, so it is refused, whereas the cut
    // "Kova-Quorvane-1.0" in the test above is accepted as the start of one. Short files are no
    // exception: "old" is refused at three bytes.
    static const struct {
        const char *name;
        Bytes contents;
        std::vector<std::string> set;  // -s and its value, or none
        const char *file;              // the file appended to
    } cases[] = {
        {"plain text", textBytes("plain text, no records\n"), {}, "cap"},
        {"three bytes", textBytes("old"), {}, "cap"},
        {"a binary file", hexBytes("7f 45 4c 46 02 01 01 00"), {}, "cap"},
        {"the magic's first letter only", textBytes("Kova-Quorvane-2.0 and more"), {}, "cap"},
        {"the chosen file of a set", textBytes("# notes\n"), {"-s", "3,10"}, "cap00"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        writeBytes(dir.path("in.cap"), CaptureBuilder().header(START, 0).reset(4).bytes);
        writeBytes(dir.path(c.file), c.contents);
        std::vector<std::string> args = {"-a", "cap", "-i", "in.cap"};
        args.insert(args.end(), c.set.begin(), c.set.end());
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        // The message names the file chosen, cap00 in the row with -s, and not the base name given
        // to -a.
        EXPECT_EQ(r.err,
                  "qvtrace: cannot append to " + std::string(c.file) + " - not a capture file\n")
            << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(readBytes(dir.path(c.file)), c.contents) << c.name;
    }
}

}  // namespace
