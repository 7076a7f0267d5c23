// The manual has one source, src/frame/manual.txt: -h prints it as it is, and the build
// renders it into the manual page qvtrace.1, with its sections, option entries and
// displays. The peer simulator prints its usage for -h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/options.h"
#include "support/harness.h"

namespace {

std::string buildFolder() {
    std::string program = QVTRACE_PATH;
    return program.substr(0, program.rfind('/'));
}

std::string manualText() {
    return readFile(std::string(QV_SOURCE_DIR) + "/src/frame/manual.txt");
}

// The option entries of the manual's OPTIONS section: each letter with its parameter as
// the entry's first line names it ("" for a lone letter) and, for a parameter of letters,
// the letters its list explains, in their order.
struct ManualOption {
    char letter;
    std::string parameter;
    std::string listed;
};

std::vector<ManualOption> manualOptions() {
    std::string text = manualText();
    size_t at = text.find("\nOPTIONS\n");
    std::vector<ManualOption> options;
    while (at != std::string::npos) {
        size_t next = text.find('\n', at + 1);
        if (next == std::string::npos)
            break;
        std::string line = text.substr(at + 1, next - at - 1);
        at = next;
        if (!line.empty() && line[0] != ' ' && line != "OPTIONS")
            break;  // the next section
        if (line.rfind("    -", 0) == 0 && line.size() >= 6 && line[5] != ' ') {
            ManualOption entry{line[5], "", ""};
            if (line.size() > 7 && line[6] == ' ' && line[7] != ' ')
                entry.parameter = line.substr(7);
            options.push_back(entry);
        } else if (!options.empty() && line.rfind("          ", 0) == 0 && line.size() > 12 &&
                   line[10] != ' ' && line.substr(11, 2) == "  ") {
            options.back().listed += line[10];
        }
    }
    return options;
}

}  // namespace

// Every letter of the option table has its entry in the manual and no other letter has
// one; each entry names the parameter the usage text shows, and the letter lists of -p
// and -t explain the table's letters in its order.
TEST(Manual, OptionsSectionHoldsTheOptionTable) {
    std::vector<ManualOption> manual = manualOptions();
    ASSERT_FALSE(manual.empty());
    // The one entry whose manual form says more than the usage: a date range may be one
    // date.
    static const struct {
        char letter;
        const char *manual;
    } spelledOtherwise[] = {{'D', "date[:date]"}};
    EXPECT_EQ(static_cast<int>(manual.size()), optionCount);
    for (int i = 0; i < optionCount; i++) {
        const OptionEntry &entry = optionTable[i];
        const ManualOption *found = nullptr;
        for (const ManualOption &m : manual) {
            if (m.letter == entry.letter)
                found = &m;
        }
        ASSERT_NE(found, nullptr) << "-" << entry.letter << " has no manual entry";
        char letters[40];
        const char *parameter = optionParameter(entry, letters, sizeof letters);
        std::string expected = parameter != nullptr ? parameter : "";
        for (const auto &other : spelledOtherwise) {
            if (other.letter == entry.letter)
                expected = other.manual;
        }
        EXPECT_EQ(found->parameter, expected) << "-" << entry.letter;
        std::string tableLetters;
        for (int k = 0; k < entry.letterCount; k++)
            tableLetters += entry.letters[k].letter;
        EXPECT_EQ(found->listed, tableLetters) << "-" << entry.letter;
    }
}

TEST(Manual, HelpPrintsTheManualText) {
    std::string text = manualText();
    ASSERT_FALSE(text.empty());
    RunResult r = runQvtrace({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text);
}

TEST(Manual, RotationAndVersionEntriesSayWhatHappens) {
    RunResult r = runQvtrace({"-h"});
    static const char *const entries[] = {
        "    -s count,size\n"
        "        Spread the capture file over count files of about size KiB each,\n"
        "        named outFile00, outFile01 and so on. A file ends at the first\n"
        "        record boundary past the size, so it can be longer by up to one\n"
        "        record; the next file is then emptied and written. File 00 keeps\n"
        "        the start of the run; after the last file, writing goes on with\n"
        "        file 01 (with -G, with file 00). The count may be 0 to 1000 (0\n"
        "        writes the single file outFile) and the size 0 to 1000000; a\n"
        "        size of 0 sets no size limit, for a set turned by time alone\n"
        "        (-G). With -o, the whole old set (outFile00 to the last) is\n"
        "        removed at the start, so that file 00 is the start of this run.\n"
        "        With -a, writing resumes in the most recent file that is not yet\n"
        "        full. A file after the first begins in the middle of a\n",
        "    -V  Print the version line on standard error and exit with status 0:\n"
        "        the program name as it was called, \": Version \" and the source\n"
        "        identification, which names the source file, its revision, the\n"
        "        date and time of that revision, its author and its state.\n\n",
    };
    for (const char *entry : entries)
        EXPECT_NE(r.out.find(entry), std::string::npos) << entry;
}

// The relay holds back the bytes of an incomplete packet, and at a half-close drops them:
// the manual and the README say so, and neither claims that every byte is relayed.
TEST(Manual, HalfCloseSaysWhatBecomesOfAnIncompletePacket) {
    RunResult r = runQvtrace({"-h"});
    EXPECT_NE(
        r.out.find("    When one side closes its sending direction, qvtrace forwards the\n"
                   "    whole packets that still wait, then closes the same direction\n"
                   "    towards the other side. The bytes of a packet that the closing side\n"
                   "    left incomplete are not forwarded; the status \"Server shutdown sent\n"
                   "    with 3 partial packet bytes\" (the side they were for, and their\n"
                   "    count) reports them."),
        std::string::npos);
    std::string readme = readFile(std::string(QV_SOURCE_DIR) + "/README.md");
    EXPECT_NE(readme.find("the bytes of a packet that the closing side left incomplete are not\n"
                          "forwarded, and the status \"Server shutdown sent with 3 partial packet "
                          "bytes\""),
              std::string::npos);
    for (const std::string &text : {r.out, readme})
        EXPECT_EQ(text.find("every byte"), std::string::npos);
}

TEST(Manual, PageHasTheSectionsEntriesAndDisplaysOfTheText) {
    std::string page = readFile(buildFolder() + "/qvtrace.1");
    ASSERT_EQ(page.rfind(".TH QVTRACE 1 ", 0), 0u) << page.substr(0, 80);
    // Every heading of the text, in its order.
    std::vector<std::string> headings;
    std::string text = manualText();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (end > start && text[start] != ' ')
            headings.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(headings.size(), 12u);
    size_t at = 0;
    for (const std::string &heading : headings) {
        size_t found = page.find("\n.SH " + heading + "\n", at);
        EXPECT_NE(found, std::string::npos) << heading;
        if (found != std::string::npos)
            at = found;
    }
    static const char *const pieces[] = {
        // NAME in the form that indexes read.
        ".SH NAME\nqvtrace \\- relay, record and decode the Quorvane protocol\n",
        // The three forms of call on lines of their own.
        ".SH SYNOPSIS\nqvtrace [options] serverName [serverSocket]\n.br\n"
        "qvtrace [options] \\-i file\n.br\nqvtrace [options] \\-I file\n.br\n",
        // An entry with its description on the term's line, one with a parameter.
        ".TP\n.B \\-1\nCapture one session only: stop when the first connection ends.\n",
        ".TP\n.B \\-a outFile\nAppend to the capture file outFile (it is created when it does\n",
        // The letters of -p shown as they are, inside the entry.
        "up (\\-p cd, \\-pcd and \\-p c \\-p d are the same):\n.RS\n.nf\n"
        "a  all packets but the data summaries (every letter but d)\n",
        // A positional parameter.
        ".TP\n.B serverName\nHost name of the terminal server to connect to (capture mode).\n",
        // A paragraph after the entries, and an example.
        ".PP\nWithout \\-p, qvtrace assumes \"\\-pi\".\n",
        ".sp\n.RS\n.nf\nqvtrace \\-m \\-l 4000 \\-o trace.qv ts1\n.fi\n.RE\n",
    };
    for (const char *piece : pieces)
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
    // The service's running text and its displays, the commands and the drop-in.
    for (const char *piece : {
             ".SH SERVICE\nThe systemd unit qvtrace@.service, installed with qvtrace, runs one\n",
             ".nf\ncp /etc/qvtrace/example.conf /etc/qvtrace/ts1.conf\n"
             "systemctl enable \\-\\-now qvtrace@ts1\n",
             ".nf\n[Service]\nAmbientCapabilities=CAP_NET_RAW\nCapabilityBoundingSet=CAP_NET_RAW\n"
             ".fi\n",
         })
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
    // Signal entries, one naming three, and an example of two lines.
    for (const char *piece : {
             ".SH SIGNALS\n.TP\n.B SIGHUP, SIGINT, SIGTERM\nStop qvtrace cleanly,",
             ".TP\n.B SIGUSR1\nPrint the summary of the run so far (see \\-z), with or without\n",
             ".nf\nqvtrace \\-z \\-o trace.qv ts1 &\nkill \\-USR1 $!\n.fi\n",
         })
        EXPECT_NE(page.find(piece), std::string::npos) << piece;
}

TEST(Manual, PeerSimulatorHasAPageAndPrintsItsUsage) {
    std::string page = readFile(buildFolder() + "/qvpeersim.1");
    EXPECT_EQ(page.rfind(".TH QVPEERSIM 1 ", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find(".TP\n.B \\-h\nPrint the usage on standard output"), std::string::npos);
    Process peer;
    peer.start(QVPEERSIM_PATH, "qvpeersim", {"-h"});
    RunResult r = peer.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: qvpeersim (-l PORT | -c PORT) ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n       qvpeersim -h\n"), std::string::npos) << r.out;
}
