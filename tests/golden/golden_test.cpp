// Golden replays: the table in cases.txt names, for each case, the arguments, the file
// with the exact standard output and the exit status; standard error is empty unless a
// .err file beside the output holds what it must be. A case that writes a file (-W, ...)
// names it "@" in its arguments and its expected contents in a fifth field. With
// QV_UPDATE_GOLDEN=1 in the environment the cases rewrite their expected files instead
// of comparing, for a review of the change as a diff.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

const std::string GOLDEN_DIR = std::string(QV_SOURCE_DIR) + "/tests/golden";

struct GoldenCase {
    std::string name;
    std::vector<std::string> args;
    std::string output;
    int status;
    std::string written;  // the expected contents of the file "@", or ""
};

// Names the case in the failure messages of gtest.
void PrintTo(const GoldenCase &c, std::ostream *os) {
    *os << c.name;
}

std::string trim(const std::string &s) {
    size_t from = s.find_first_not_of(" \t");
    size_t to = s.find_last_not_of(" \t");
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

// The cases of the table, and its lines that do not hold the four or five fields of a
// case.
struct GoldenTable {
    std::vector<GoldenCase> cases;
    std::vector<std::string> malformed;
};

GoldenTable readTable() {
    GoldenTable table;
    std::ifstream in(GOLDEN_DIR + "/cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (trim(line).empty() || trim(line)[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '|'))
            fields.push_back(trim(field));
        if (fields.size() != 4 && fields.size() != 5) {
            table.malformed.push_back(line);
            continue;
        }
        GoldenCase c{
            fields[0], {}, fields[2], std::stoi(fields[3]), fields.size() == 5 ? fields[4] : ""};
        std::stringstream words(fields[1]);
        std::string word;
        while (words >> word)
            c.args.push_back(word);
        table.cases.push_back(c);
    }
    return table;
}

// "every-packet-with-hex" becomes "every_packet_with_hex": a test name holds letters,
// digits and underscores only.
std::string testName(const ::testing::TestParamInfo<GoldenCase> &info) {
    std::string name = info.param.name;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

TEST(Golden, TableListsWellFormedCases) {
    GoldenTable table = readTable();
    EXPECT_FALSE(table.cases.empty()) << "no cases in " << GOLDEN_DIR << "/cases.txt";
    for (const std::string &line : table.malformed)
        ADD_FAILURE() << "malformed case line: " << line;
}

bool updating() {
    const char *update = getenv("QV_UPDATE_GOLDEN");
    return update != nullptr && std::string(update) == "1";
}

// Where the two files part first, for the failure message; "" when they are equal.
std::string firstDifference(const Bytes &actual, const Bytes &expected) {
    if (actual == expected)
        return "";
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    return "the files part at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) +
           " written and " + std::to_string(expected.size()) + " expected";
}

class GoldenReplay : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenReplay, PrintsExactlyTheRecordedOutput) {
    const GoldenCase &c = GetParam();
    std::string outPath = GOLDEN_DIR + "/" + c.output;
    std::string errPath = outPath.substr(0, outPath.rfind('.')) + ".err";
    TempDir dir;
    const std::string writtenPath = dir.path("written");
    std::vector<std::string> args = c.args;
    for (std::string &arg : args) {
        if (arg == "@")
            arg = writtenPath;
    }
    RunResult r = runQvtrace(args, "", 20000, GOLDEN_DIR);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (!c.written.empty()) {
        ASSERT_TRUE(fileExists(writtenPath)) << c.name << ": no file written";
    }
    if (updating()) {
        writeFile(outPath, r.out);
        if (!r.err.empty())
            writeFile(errPath, r.err);
        else if (fileExists(errPath))
            std::remove(errPath.c_str());
        if (!c.written.empty())
            writeBytes(GOLDEN_DIR + "/" + c.written, readBytes(writtenPath));
        return;
    }
    ASSERT_TRUE(fileExists(outPath)) << c.name << ": no " << outPath;
    std::string expectedErr = fileExists(errPath) ? readFile(errPath) : "";
    EXPECT_EQ(r.out, readFile(outPath)) << c.name;
    EXPECT_EQ(r.err, expectedErr) << c.name;
    if (!c.written.empty()) {
        std::string expectedPath = GOLDEN_DIR + "/" + c.written;
        ASSERT_TRUE(fileExists(expectedPath)) << c.name << ": no " << expectedPath;
        // A replay's export is the same to the byte every time: it holds no time or
        // name of the run, only what the capture file holds.
        EXPECT_EQ(firstDifference(readBytes(writtenPath), readBytes(expectedPath)), "") << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenReplay, ::testing::ValuesIn(readTable().cases), testName);

}  // namespace
