// Golden replays: the table in cases.txt names, for each case, the arguments, the file
// with the exact standard output and the exit status; standard error is empty unless a
// .err file beside the output holds what it must be.
#include <gtest/gtest.h>

#include <cctype>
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

// The cases of the table, and its lines that do not hold the four fields of a case.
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
        if (fields.size() != 4) {
            table.malformed.push_back(line);
            continue;
        }
        GoldenCase c{fields[0], {}, fields[2], std::stoi(fields[3])};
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

class GoldenReplay : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenReplay, PrintsExactlyTheRecordedOutput) {
    const GoldenCase &c = GetParam();
    std::string outPath = GOLDEN_DIR + "/" + c.output;
    ASSERT_TRUE(fileExists(outPath)) << c.name << ": no " << outPath;
    std::string errPath = outPath.substr(0, outPath.rfind('.')) + ".err";
    std::string expectedErr = fileExists(errPath) ? readFile(errPath) : "";
    RunResult r = runQvtrace(c.args, "", 20000, GOLDEN_DIR);
    EXPECT_EQ(r.out, readFile(outPath)) << c.name;
    EXPECT_EQ(r.err, expectedErr) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenReplay, ::testing::ValuesIn(readTable().cases), testName);

}  // namespace
