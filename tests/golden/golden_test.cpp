// Golden replays: the table in cases.txt names, for each case, the arguments, the file
// with the exact standard output and the exit status; standard error is empty unless a
// .err file beside the output holds what it must be.
#include <gtest/gtest.h>

#include <fstream>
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

std::string trim(const std::string &s) {
    size_t from = s.find_first_not_of(" \t");
    size_t to = s.find_last_not_of(" \t");
    return from == std::string::npos ? "" : s.substr(from, to - from + 1);
}

std::vector<GoldenCase> readCases() {
    std::vector<GoldenCase> cases;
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
            ADD_FAILURE() << "malformed case line: " << line;
            continue;
        }
        GoldenCase c{fields[0], {}, fields[2], std::stoi(fields[3])};
        std::stringstream words(fields[1]);
        std::string word;
        while (words >> word)
            c.args.push_back(word);
        cases.push_back(c);
    }
    return cases;
}

TEST(Golden, ReplaysPrintExactlyTheRecordedOutput) {
    std::vector<GoldenCase> cases = readCases();
    ASSERT_FALSE(cases.empty()) << "no cases in " << GOLDEN_DIR << "/cases.txt";
    for (const GoldenCase &c : cases) {
        std::string outPath = GOLDEN_DIR + "/" + c.output;
        ASSERT_TRUE(fileExists(outPath)) << c.name << ": no " << outPath;
        std::string errPath = outPath.substr(0, outPath.rfind('.')) + ".err";
        std::string expectedErr = fileExists(errPath) ? readFile(errPath) : "";
        RunResult r = runQvtrace(c.args, "", 20000, GOLDEN_DIR);
        EXPECT_EQ(r.out, readFile(outPath)) << c.name;
        EXPECT_EQ(r.err, expectedErr) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

}  // namespace
