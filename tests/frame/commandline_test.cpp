// The command line as users meet it: parameter errors with the usage text, -?, -V, -h and
// the raw files of -r and -w, run on the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"

using namespace std::string_literals;

namespace {

// The result starts with an empty line, so a test can put it straight after an error line that
// ends in a newline, or compare it alone for -?. The name goes in twice, after "usage" and in the
// last line, because -e changes both. The option lines are compared character for character, so a
// new option or a moved space in the program's usage needs the same edit here.
std::string usage(const std::string &name) {
    return "\nusage " + name +
           ": [-?1BbcdfhjmnqVvxz]\n"
           "\t[-p [acdefgikmnrsw]]  [-t [adrs]]\n"
           "\t[-a outFile]          [-o outFile]\n"
           "\t[-I inFile]           [-i inFile]\n"
           "\t[-r rfile]            [-w wfile]\n"
           "\t[-P port[:port]]      [-N packetNum[:packetNum]]\n"
           "\t[-D date:date]        [-T sec[:sec]]\n"
           "\t[-S speed]            [-H hdrsize]\n"
           "\t[-l listenSocket]     [-e string]\n"
           "\t[-s count,size]       [-W pcapngFile]\n"
           "\t[-L listenAddress]    [-A clientAddress[/bits]]\n"
           "\t[-E interface]        [-F filterExpression]\n"
           "\t[-M address:port]      [-G seconds]\n"
           "\t[serverName [serverSocket]]\n"
           "\nPrint the manual with: " +
           name + " -h\n";
}

// `letter` given `count` times, each with `parameter`.
std::vector<std::string> repeated(const std::string &letter, const std::string &parameter,
                                  int count) {
    // repeated("-D", "30", 2) gives -D 30 -D 30. The cases use it with 10 and 11 to stand on
    // either side of the limit of ten ranges or addresses.
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back(letter);
        args.push_back(parameter);
    }
    return args;
}

// The first list is taken by value, so the temporary from repeated() can be extended and handed
// back without touching a list of the caller. The order is kept: what is in `more` is scanned
// after `args`.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Labels a failed case. The brackets keep an empty parameter visible: {"-p", ""} becomes qvtrace
// [-p] [].
std::string joined(const std::vector<std::string> &args) {
    std::string text = "qvtrace";
    for (const std::string &arg : args)
        text += " [" + arg + "]";
    return text;
}

// Splits at each newline and keeps empty lines as empty strings, so indexes match the lines as
// printed: "a\n\nb\n" gives a, an empty string and b. Text after the last newline is dropped,
// which is why the manual test also checks that the output ends with one.
std::vector<std::string> manualLines(const std::string &out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    return lines;
}

// Compared in full with standard error, so it must change together with the version string in the
// program.
const char *const versionLine =
    "qvtrace: Version $Id: qvtrace.cpp,v 1.22 2001/10/31 14:04:54 qvtrace Exp $\n";

}  // namespace

// The cases fix the order of the checks as well as the messages. Options are read from left to
// right and the first error wins: "-H 1 -S 0" reports the header size, not the speed. The scan
// stops at the first positional parameter, so in "host -o" the -o is taken as a port number.
// Conflicts between options are looked for only after the scan and the positional parameters, so
// "-l 70000 -i in" reports the port and not the conflict.
TEST(CommandLine, ParameterErrorsPrintTheirLineAndTheUsage) {
    // These messages are shared by several cases. They carry the name qvtrace, so they fit only
    // cases that do not rename the program with -e.
    static const std::string ranged = "qvtrace: Improperly formatted date range\n";
    static const std::string speed = "qvtrace: Improper simulated line speed\n";
    static const std::string rotation = "qvtrace: -s requires count,size parameter\n";
    static const std::string header = "qvtrace: improper simulated header size\n";
    // This check comes before the one for -f: "-f -N 1:5 host" gives this message, and the same
    // options with "-i in" give the -f one.
    static const std::string needsInput = "qvtrace: options -B -D -N -T require option -i\n";
    // Though worded as a warning, it ends the run with the usage and status 2 like the other
    // errors. -P and -N with -f give it too, although the text names only -p.
    static const std::string fast = "qvtrace: warning -p acdefgikm conflict with -f\n";
    // With -i, a server name is reported first, then -1 or -l, then this, then the conflict with
    // -f. The cases that combine two of these conflicts pin that order.
    static const std::string addresses = "qvtrace: options -L -A conflict with option -i\n";
    static const std::string times =
        "qvtrace: Time must be (a)bsolute, (d)elta, (r)elative or (s)slow\n";
    // `name` has a default, so only the cases where -e has taken effect before the error give a
    // third value; in "-Z -e name" the error comes first and the old name stays. The limit of ten
    // is checked at different moments: after ten good values, an eleventh that is malformed
    // reports "too many" for -D and -T, but an invalid value for -A and -N, which look at the
    // value first.
    static const struct {
        std::vector<std::string> args;
        std::string message;
        std::string name = "qvtrace";
    } cases[] = {
        // The option scan.
        {{"-Z", "host"}, "qvtrace: Unknown option -- Z\n"},
        {{"-xk", "host"}, "qvtrace: Unknown option -- k\n"},
        {{"-o"}, "qvtrace: Option o requires a parameter\n"},
        {{"host", "-o"}, "qvtrace: Invalid port number\n"},
        {{"-x", "-o"}, "qvtrace: Option o requires a parameter\n"},
        {{"--name", "host"}, "qvtrace: No --name parameters supported\n"},
        {{"-x--", "host"}, "qvtrace: No --name parameters supported\n"},
        {{"-Z", "-h"}, "qvtrace: Unknown option -- Z\n"},
        {{"-Zh"}, "qvtrace: Unknown option -- Z\n"},
        {{"-Z", "-Y", "host"}, "qvtrace: Unknown option -- Z\n"},
        {{"-H", "1", "-S", "0", "host"}, header},
        {{"-p", "z"}, "qvtrace: Display option z not supported\n"},
        {{"-e", "name", "-Z", "host"}, "name: Unknown option -- Z\n", "name"},
        {{"-Z", "-e", "name"}, "qvtrace: Unknown option -- Z\n"},
        {{"-e", "name"}, "name: A nodename or input file must be specified\n", "name"},
        // One option at a time.
        {{"-o", "a", "-a", "b", "host"}, "qvtrace: Only one output file may be specified\n"},
        {{"-a", "a", "-o", "b", "host"}, "qvtrace: Only one output file may be specified\n"},
        {{"-i", "a", "-I", "b"}, "qvtrace: Only one input file may be specified\n"},
        {{"-I", "a", "-i", "b"}, "qvtrace: Only one input file may be specified\n"},
        {{"-D", "2400", "-i", "in"}, ranged},
        {{"-D", "6000", "-i", "in"}, ranged},
        {{"-D", ":30", "-i", "in"}, ranged},
        {{"-D", "30:", "-i", "in"}, ranged},
        {{"-D", "123456789", "-i", "in"}, ranged},
        {with(repeated("-D", "30", 11), {"-i", "in"}), "qvtrace: Too many date ranges\n"},
        {with(repeated("-D", "30", 10), {"-D", "x", "-i", "in"}),
         "qvtrace: Too many date ranges\n"},
        {{"-H", "1", "host"}, header},
        {{"-H", "1001", "host"}, header},
        {{"-H", "5x", "host"}, header},
        {{"-H", "", "host"}, header},
        {{"-l", "x", "host"}, "qvtrace: Invalid listen port number\n"},
        {{"-l", "4000 ", "host"}, "qvtrace: Invalid listen port number\n"},
        {{"-l", "70000", "host"}, "qvtrace: Invalid listen port number\n"},
        {{"-l", "65536", "host"}, "qvtrace: Invalid listen port number\n"},
        {{"-l", "-1", "host"}, "qvtrace: Invalid listen port number\n"},
        {{"-l", "70000", "-i", "in"}, "qvtrace: Invalid listen port number\n"},
        {{"-L", "localhost", "host"}, "qvtrace: Invalid listen address\n"},
        {{"-L", "127.0.0.1/8", "host"}, "qvtrace: Invalid listen address\n"},
        {{"-L", "", "host"}, "qvtrace: Invalid listen address\n"},
        {{"-L", "::1 ", "host"}, "qvtrace: Invalid listen address\n"},
        {{"-L", "256.0.0.1", "host"}, "qvtrace: Invalid listen address\n"},
        {{"-A", "ts1", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/33", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "::/129", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/-1", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/+8", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/8x", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "10.0.0.0/8/8", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", "", "host"}, "qvtrace: Invalid client address\n"},
        {{"-A", std::string(60, '1') + "/8", "host"}, "qvtrace: Invalid client address\n"},
        {with(repeated("-A", "10.0.0.1", 11), {"host"}), "qvtrace: Too many client addresses\n"},
        {with(repeated("-A", "::1", 10), {"-A", "x", "host"}), "qvtrace: Invalid client address\n"},
        {{"-N", "5:3", "-i", "in"}, "qvtrace: Invalid packet number range\n"},
        {{"-N", "-1", "-i", "in"}, "qvtrace: Invalid packet number range\n"},
        {with(repeated("-N", "1", 11), {"-i", "in"}), "qvtrace: Too many packet ranges\n"},
        {with(repeated("-N", "1", 10), {"-N", "x", "-i", "in"}),
         "qvtrace: Invalid packet number range\n"},
        {{"-P", "1024", "host"}, "qvtrace: Invalid port range\n"},
        {{"-P", "1000:1024", "host"}, "qvtrace: Invalid port range\n"},
        {{"-P", "2:1", "host"}, "qvtrace: Invalid port range\n"},
        {{"-p", "cz", "host"}, "qvtrace: Display option z not supported\n"},
        {{"-p", "", "host"}, "qvtrace: Display option \0 not supported\n"s},
        {{"-S", "56kb", "host"}, speed},
        {{"-S", "56M", "host"}, speed},
        {{"-S", "0", "host"}, speed},
        {{"-S", "0k", "host"}, speed},
        {{"-S", "-9600", "host"}, speed},
        {{"-S", "", "host"}, speed},
        {{"-s", "4,100x", "host"}, rotation},
        {{"-s", "4", "host"}, rotation},
        {{"-s", "4,100k", "host"}, rotation},
        {{"-s", "4,", "host"}, rotation},
        {{"-s", "-1,5", "host"}, rotation},
        {{"-s", "1001,5", "host"}, rotation},
        {{"-s", "3,1000001", "host"}, rotation},
        {{"-s", "3,-1", "host"}, rotation},
        {with(repeated("-T", "5", 11), {"-i", "in"}), "qvtrace: too many time ranges\n"},
        {with(repeated("-T", "5", 10), {"-T", "x", "-i", "in"}), "qvtrace: too many time ranges\n"},
        {{"-T", "5:3", "-i", "in"}, "qvtrace: invalid second range\n"},
        {{"-t", "x", "host"}, times},
        {{"-t", "ax", "host"}, times},
        {{"-t", "", "host"}, times},
        // The positional parameters.
        {{}, "qvtrace: A nodename or input file must be specified\n"},
        {{"-x"}, "qvtrace: A nodename or input file must be specified\n"},
        {{"host", "-x"}, "qvtrace: Invalid port number\n"},
        {{"host", "77x"}, "qvtrace: Invalid port number\n"},
        {{"host", "771", "extra"}, "qvtrace: Only two positional parameters allowed\n"},
        {{"host", "x", "extra"}, "qvtrace: Invalid port number\n"},
        {{"host", "65536"}, "qvtrace: Invalid port number\n"},
        {{"host", "-5"}, "qvtrace: Invalid port number\n"},
        {{"-i", "in", "-l", "70000"}, "qvtrace: Invalid listen port number\n"},
        // The checks after them, in their order.
        {{"-B", "host"}, needsInput},
        {{"-N", "1", "host"}, needsInput},
        {{"-T", "5", "host"}, needsInput},
        {{"-D", "30", "host"}, needsInput},
        {{"-f", "-N", "1:5", "host"}, needsInput},
        {{"-i", "in", "host"}, "qvtrace: server-name conflicts with option -i\n"},
        {{"-i", "in", "-l", "5", "host"}, "qvtrace: server-name conflicts with option -i\n"},
        {{"-i", "in", "-l", "5"}, "qvtrace: options -1 -l conflict with option -i\n"},
        {{"-1", "-i", "in"}, "qvtrace: options -1 -l conflict with option -i\n"},
        {{"-1", "-f", "-pc", "-i", "in"}, "qvtrace: options -1 -l conflict with option -i\n"},
        {{"-L", "::", "-i", "in"}, addresses},
        {{"-A", "10.0.0.1", "-I", "in"}, addresses},
        {{"-L", "::", "-A", "::1", "-i", "in"}, addresses},
        {{"-L", "::", "-i", "in", "host"}, "qvtrace: server-name conflicts with option -i\n"},
        {{"-A", "::1", "-1", "-i", "in"}, "qvtrace: options -1 -l conflict with option -i\n"},
        {{"-A", "::1", "-f", "-pc", "-i", "in"}, addresses},
        {{"-E", "lo", "host"}, "qvtrace: server-name conflicts with option -E\n"},
        {{"-E", "lo", "-l", "5", "host"}, "qvtrace: server-name conflicts with option -E\n"},
        {{"-E", "lo", "-I", "in"}, "qvtrace: options -i -I conflict with option -E\n"},
        {{"-i", "in", "-E", "lo"}, "qvtrace: options -i -I conflict with option -E\n"},
        {{"-E", "lo", "-1"}, "qvtrace: options -1 -l conflict with option -E\n"},
        {{"-E", "lo", "-l", "5"}, "qvtrace: options -1 -l conflict with option -E\n"},
        {{"-E", "lo", "-L", "::"}, "qvtrace: options -L -A conflict with option -E\n"},
        {{"-E", "lo", "-A", "::1"}, "qvtrace: options -L -A conflict with option -E\n"},
        {{"-f", "-p", "m", "host"}, fast},
        {{"-f", "-p", "a", "host"}, fast},
        {{"-f", "-p", "i", "host"}, fast},
        {{"-f", "-P", "3", "host"}, fast},
        {{"-f", "-N", "1:5", "-i", "in"}, fast},
    };
    // The checks are EXPECT, so one run reports every case that differs and not just the first.
    for (const auto &c : cases) {
        RunResult r = runQvtrace(c.args);
        // Both sides are std::string, so the comparison covers the full length. That matters for
        // the empty -p, whose expected message contains a NUL byte: its literal has the s suffix,
        // since a plain C string would end there.
        EXPECT_EQ(r.err, c.message + usage(c.name)) << joined(c.args);
        EXPECT_EQ(r.out, "") << joined(c.args);
        EXPECT_EQ(r.status, 2) << joined(c.args);
    }
}

// The usage comes without an error line before it, yet the status is 2, unlike -V and -h, which
// give 0. -? also works inside a group of letters, and it wins over a later -h because the scan
// ends there.
TEST(CommandLine, QuestionMarkPrintsTheUsageAlone) {
    static const std::vector<std::string> cases[] = {{"-?"}, {"-x?", "host"}, {"-?", "-h"}};
    for (const auto &args : cases) {
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.err, usage("qvtrace")) << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.status, 2) << joined(args);
    }
}

// The line goes to standard error, while the manual goes to standard output. What follows -V is
// not checked: neither the unknown -Z nor the surplus positional parameters raise an error.
TEST(CommandLine, VersionLineNamesTheProgramAsCalled) {
    // -e does not change the name on the version line; -V ends the scan at once.
    static const std::vector<std::string> cases[] = {
        {"-V"}, {"-e", "other", "-V"}, {"-xV", "-Z"}, {"-V", "host", "x", "y"}};
    for (const auto &args : cases) {
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.err, versionLine) << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.status, 0) << joined(args);
    }
}

// The output is cut into lines, the line of each section heading is stored in `at`, and the later
// checks search only inside the section they concern. A word that appears in another section
// therefore does not satisfy them.
TEST(CommandLine, ManualHasItsSectionsAndAnEntryForEveryOption) {
    RunResult r = runQvtrace({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines = manualLines(r.out);
    // An exact count: adding or removing a line of the manual means changing this number, and a
    // mismatch ends the test before the sections are looked at.
    ASSERT_EQ(lines.size(), 731u);

    // The position in this list is the index used below, such as at[4] for OPTIONS and
    // sectionText(5) for JSON OUTPUT. Inserting a section shifts the indexes after it.
    static const char *const sections[] = {"NAME",    "SYNOPSIS",    "AVAILABILITY", "DESCRIPTION",
                                           "OPTIONS", "JSON OUTPUT", "SIGNALS",      "EXAMPLES",
                                           "SERVICE", "ERRORS",      "SEE ALSO",     "COMPILATION"};
    std::vector<size_t> at;
    for (const char *section : sections) {
        size_t line = 0;
        // The whole line must equal the heading, so an indented line or a sentence that mentions
        // the word does not count.
        while (line < lines.size() && lines[line] != section)
            ++line;
        // An ASSERT, because a missing heading would store a line number past the end, which the
        // code below would use as an index.
        ASSERT_LT(line, lines.size()) << "no section " << section;
        if (!at.empty()) {
            EXPECT_GT(line, at.back()) << section << " out of order";
        }
        at.push_back(line);
    }
    // From the OPTIONS heading up to, but not including, the JSON OUTPUT heading; element 0 is the
    // heading itself.
    std::vector<std::string> options(lines.begin() + at[4], lines.begin() + at[5]);
    // Puts the newline back after each line, so a search text can pin the start or end of a line.
    // The last section has no heading after it and runs to the end of the manual.
    auto sectionText = [&](size_t index) {
        std::string text;
        size_t end = index + 1 < at.size() ? at[index + 1] : lines.size();
        for (size_t i = at[index]; i < end; ++i)
            text += lines[i] + "\n";
        return text;
    };
    // The three forms of call, and build notes for the systems named.
    std::string synopsis = sectionText(1);
    // The newline at the end of each form requires the form to close its line, so one with further
    // words after it would not match.
    for (const char *form : {"qvtrace [options] serverName [serverSocket]\n",
                             "qvtrace [options] -i file\n", "qvtrace [options] -I file\n"}) {
        EXPECT_NE(synopsis.find(form), std::string::npos) << "no SYNOPSIS line " << form;
    }
    // Without -A every host is relayed, and the DESCRIPTION says so.
    std::string description;
    // The sentence searched for may be broken over several lines of the manual. Each line loses
    // its indent and gets one space at its end, so the text can be matched wherever the breaks
    // fall. The heading line is skipped.
    for (size_t i = at[3] + 1; i < at[4]; ++i) {
        size_t start = lines[i].find_first_not_of(' ');
        // An empty line has no first character other than a space; substr() would throw on npos.
        if (start != std::string::npos)
            description += lines[i].substr(start) + " ";
    }
    EXPECT_NE(description.find("Without -A, any host that reaches the listen port is relayed"),
              std::string::npos)
        << description;
    std::string compilation = sectionText(11);
    for (const char *system : {"Linux", "POSIX systems", "Windows"}) {
        EXPECT_NE(compilation.find(system), std::string::npos) << "no build notes for " << system;
    }

    // Every entry opens with the option at the indent of the entries.
    for (char letter : std::string("?1AaBbcDdefHhIijLlmNnoPpqrSsTtVvwxz")) {
        // The s suffix makes this a std::string, so the letter is appended; adding a char to a
        // plain literal would move the pointer instead.
        std::string entry = "    -"s + letter;
        bool found = false;
        for (const std::string &line : options) {
            // After the letter the line must end or go on with a space, so an entry such as "
            // -pi" would not pass for -p. When the first comparison holds, the line is at least as
            // long as the entry, and the index is in range once the sizes differ.
            if (line.compare(0, entry.size(), entry) == 0 &&
                (line.size() == entry.size() || line[entry.size()] == ' ')) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no OPTIONS entry for -" << letter;
    }
    // Every kind of JSON object, and every member with its type.
    std::string json = sectionText(5);
    // Searched with the quotation marks, so that the plain words error or status in a sentence do
    // not count.
    for (const char *kind :
         {"\"packet\"", "\"chunk\"", "\"status\"", "\"error\"", "\"progress\"", "\"summary\""}) {
        EXPECT_NE(json.find(kind), std::string::npos) << "no JSON kind " << kind;
    }
    // Each member is an entry: its name, then its type opening the description.
    static const struct {
        const char *member;
        const char *type;
    } members[] = {
        {"kind", "String"},   {"time", "String"},   {"clock", "Number"},  {"offset", "Number"},
        {"delay", "Number"},  {"n", "Number"},      {"from", "String"},   {"port", "Number"},
        {"module", "Number"}, {"type", "String"},   {"fields", "Object"}, {"data", "String"},
        {"bytes", "String"},  {"length", "Number"}, {"text", "String"},
    };
    for (const auto &m : members) {
        // For port this is a line with four spaces and the name, then a line with eight spaces
        // that begins "Number: ". The newline in front ties the name to the start of its line, and
        // the one behind it stops a longer name from matching.
        std::string entry = "\n    "s + m.member + "\n        " + m.type + ": ";
        EXPECT_NE(json.find(entry), std::string::npos) << "no JSON OUTPUT entry " << m.member;
    }

    // Every signal the program handles, as an entry of SIGNALS.
    std::string signals = sectionText(6);
    for (const char *name : {"SIGHUP", "SIGINT", "SIGTERM", "SIGTRAP", "SIGABRT", "SIGUSR1"}) {
        EXPECT_NE(signals.find(name), std::string::npos) << "no SIGNALS entry " << name;
    }
    // These are looked for in the JSON OUTPUT text taken above, not in SIGNALS.
    for (const char *member : {"decodeErrors", "transmitFull", "receiveClosed", "dataBytes"}) {
        EXPECT_NE(json.find(member), std::string::npos) << "no summary member " << member;
    }

    // The letters of -p and -t, each on a line of its own.
    std::string letters = "acdefgikmnrsw" + "adrs"s;
    size_t pAt = 0;
    // rfind with position 0 can match only at the start of the line, so it serves as a "starts
    // with" test.
    while (pAt < options.size() && options[pAt].rfind("    -p [", 0) != 0)
        ++pAt;
    ASSERT_LT(pAt, options.size()) << "no -p entry";
    // Not reset between letters, so the lines must come in the order of `letters`. This is how the
    // a, d, r and s of -t are told from those of -p: they are searched for only from the line of w
    // onwards. The index stays on the line just found, which is harmless because no two
    // neighbouring letters are the same.
    size_t next = pAt;
    for (size_t i = 0; i < letters.size(); ++i) {
        std::string entry = "          "s + letters[i] + "  ";
        while (next < options.size() && options[next].rfind(entry, 0) != 0)
            ++next;
        EXPECT_LT(next, options.size()) << "no line for the letter " << letters[i];
        // After a miss the index is at the end, and every later letter would be reported as
        // missing too.
        if (next >= options.size())
            break;
    }
    // Steps back over the empty lines before the next heading. The section must end with the line
    // that holds "-pi" in quotation marks. The test for 0 keeps the unsigned index from wrapping
    // round.
    size_t last = options.size() - 1;
    while (last > 0 && options[last].empty())
        --last;
    EXPECT_NE(options[last].find("\"-pi\""), std::string::npos) << options[last];

    // The examples.
    std::string examples;
    for (size_t i = at[7]; i < at[8]; ++i)
        examples += lines[i] + "\n";
    // The space after -I and -z keeps them from matching the start of a longer word, while -T60
    // stands for a parameter written directly after its letter.
    static const char *const commands[] = {"-l 4000", "-m",   "-I ", "-T60",      "-P 3:5 -P 7",
                                           "-p cef",  "-t r", "-z ", "kill -USR1"};
    for (const char *command : commands) {
        EXPECT_NE(examples.find(command), std::string::npos) << "no example with " << command;
    }

    // The service: its unit, where an instance's options and files are, the capability
    // that -E needs, and the end of the capture file when the service stops.
    std::string service = sectionText(8);
    // The number 15 in the last piece is SIGTERM, the signal systemd sends by default to stop a
    // service.
    for (const char *piece : {"qvtrace@.service", "/etc/qvtrace/NAME.conf", "QVTRACE_OPTS",
                              "/var/lib/qvtrace/NAME", "systemctl enable --now qvtrace@ts1",
                              "CapabilityBoundingSet=CAP_NET_RAW", "Exited on interrupt: 15"}) {
        EXPECT_NE(service.find(piece), std::string::npos) << "SERVICE does not name " << piece;
    }
}

TEST(CommandLine, ManualEndsTheScanAtOnce) {
    static const std::vector<std::string> cases[] = {{"-xh", "-Z"}, {"-h", "host", "x", "y"}};
    // The reference for the cases below, which check only that anything after -h changes nothing;
    // the content is checked in the test above.
    RunResult plain = runQvtrace({"-h"});
    for (const auto &args : cases) {
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.out, plain.out) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
        EXPECT_EQ(r.status, 0) << joined(args);
    }
}

TEST(CommandLine, RawFilesOpenDuringTheScan) {
    // A later parameter error ends the program after the file was opened, or made, but
    // before it was emptied: that only happens once the run has started.
    static const struct {
        const char *prefix;  // in front of the file name in the parameter
        const char *option;
        bool exists;  // the file is there before the run, holding "old\n"
        // Arguments that follow the raw file and make the run fail. The empty list fails too, for
        // want of a server name or input file, and "host x" fails on the port number, after the
        // scan.
        std::vector<std::string> after;
        // What the file must hold after the run: the old text if it was there before, nothing if
        // the program has just made it.
        const char *contents;
    } cases[] = {
        {.prefix = "+", .option = "-r", .exists = true, .after = {"-Z"}, .contents = "old\n"},
        {.prefix = "", .option = "-r", .exists = true, .after = {"-Z"}, .contents = "old\n"},
        {.prefix = "+", .option = "-w", .exists = true, .after = {"-Z"}, .contents = "old\n"},
        {.prefix = "", .option = "-w", .exists = true, .after = {"-Z"}, .contents = "old\n"},
        {.prefix = "", .option = "-r", .exists = false, .after = {"-Z"}, .contents = ""},
        {.prefix = "+", .option = "-w", .exists = false, .after = {"-Z"}, .contents = ""},
        {.prefix = "", .option = "-r", .exists = true, .after = {}, .contents = "old\n"},
        {.prefix = "+",
         .option = "-w",
         .exists = true,
         .after = {"host", "x"},
         .contents = "old\n"},
    };
    for (const auto &c : cases) {
        // A new directory for each case, so a file left by an earlier one cannot stand in for one
        // the program should have made.
        TempDir dir;
        std::string file = dir.path("raw");
        if (c.exists)
            writeFile(file, "old\n");
        std::vector<std::string> args = with({c.option, c.prefix + file}, c.after);
        RunResult r = runQvtrace(args);
        EXPECT_EQ(r.status, 2) << joined(args);
        // Ends the test if the file is missing, before its contents are read.
        ASSERT_TRUE(fileExists(file)) << joined(args);
        EXPECT_EQ(readFile(file), c.contents) << joined(args);
        EXPECT_FALSE(fileExists(dir.path("+raw"))) << joined(args);
    }
}

// The first file is made before the second -r is read, and it is not removed when the second takes
// its place. The -Z ends the program before any connection is tried.
TEST(CommandLine, RepeatedRawFileReplacesTheEarlierOne) {
    TempDir dir;
    RunResult r = runQvtrace({"-r", dir.path("first"), "-r", dir.path("second"), "-Z"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fileExists(dir.path("first")));
    EXPECT_TRUE(fileExists(dir.path("second")));
}

TEST(CommandLine, RawFileThatCannotBeOpened) {
    TempDir dir;
    // The directory "missing" is never made, so opening fails even for a user to whom file
    // permissions do not apply.
    std::string missing = dir.path("missing/raw");
    static const struct {
        const char *option;
        const char *prefix;
    } cases[] = {{"-r", ""}, {"-w", "+"}};
    for (const auto &c : cases) {
        std::vector<std::string> args = {c.option, c.prefix + missing, "-Z"};
        RunResult r = runQvtrace(args);
        // The failure is reported during the scan, ahead of the unknown -Z that follows. The
        // expected path has no "+", so the prefix given with -w must not show in the message. The
        // reason is the system's English text for ENOENT.
        EXPECT_EQ(r.err, "qvtrace: Cannot open " + missing + " - No such file or directory\n" +
                             usage("qvtrace"))
            << joined(args);
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.status, 2) << joined(args);
    }
}
