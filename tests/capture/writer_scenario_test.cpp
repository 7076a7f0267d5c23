// Capture file writer as the built program runs it: failures at opening.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/harness.h"

namespace {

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
        mkdir(dir.path("cap01").c_str(), 0755);
        RunResult r = runQvtrace(c.args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(readFile(dir.path("cap00")), "junk") << c.name;
        EXPECT_FALSE(fileExists(dir.path("cap02"))) << c.name;
        EXPECT_FALSE(fileExists(dir.path("cap"))) << c.name;
    }
}

}  // namespace

namespace {

// The raw files are buffered: a disk that takes none of their bytes shows at the flush
// that ends each pass, and ends the run as a failed raw write does.
TEST(WriterScenario, RawFileThatCannotBeFlushedEndsTheRun) {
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
        writeBytes(dir.path("in.cap"), CaptureBuilder()
                                           .header(1000000000, 0)
                                           .data(c.isClient, 10, hexBytes("82 03 61 62 63"))
                                           .bytes);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-v", "-p", "s", "-i", "in.cap"});
        RunResult r = runQvtrace(args, "", 20000, dir.dir);
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "Valid File Header - Sun Sep  9 01:46:40 2001\n") << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

}  // namespace
