// Renders a manual kept as plain text, laid out as the program prints it, into the
// table of lines that the program prints (C++) or into a manual page (roff). The text
// is the one source of both, so they cannot drift apart.
//
//   render_manual cpp MANUAL.txt OUT.cpp
//   render_manual roff MANUAL.txt OUT.1 NAME SECTION VERSION
//
// Layout of the text, as the roff rendering reads it:
//   - a line that starts in column 0 is a section heading; the lines of the SYNOPSIS
//     section are kept apart, each a form of call;
//   - an empty line ends a paragraph, an entry or a display;
//   - a line indented by 4 is running text. A paragraph is an entry instead when its
//     first line is followed by lines indented by 8, or begins with "-" and holds two
//     blanks: that line, up to the two blanks, is the term; the rest of it and the
//     lines that follow are the description;
//   - a line indented by 8 is the description of an entry when it follows one, else a
//     display shown as it is (commands, examples);
//   - a line indented by more than 8 inside an entry is a display shown as it is (the
//     letters of -p and -t).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> readLines(const char *path) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "render_manual: cannot read %s\n", path);
        exit(1);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

size_t indentOf(const std::string &line) {
    size_t n = line.find_first_not_of(' ');
    return n == std::string::npos ? line.size() : n;
}

std::string cString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

void renderCpp(const std::vector<std::string> &lines, std::ostream &out) {
    out << "// Made by the build from src/frame/manual.txt; edit that file instead.\n"
           "#include \"frame/manual.h\"\n\n"
           "// One entry per line of the manual, printed with a newline after each.\n"
           "const char *const manPage[] = {\n";
    for (const std::string &line : lines)
        out << "    " << cString(line) << ",\n";
    out << "};\n"
           "const int manPageLines = sizeof manPage / sizeof manPage[0];\n";
}

// Text for roff: backslashes and hyphens escaped, a leading dot or quote protected.
std::string roffText(const std::string &text) {
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\''))
        out = "\\&";
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

bool isEntryStart(const std::string &text, const std::string *next) {
    if (text[0] == '-' && text.find("  ") != std::string::npos)
        return true;
    return next != nullptr && !next->empty() && indentOf(*next) == 8;
}

void renderRoff(const std::vector<std::string> &lines, std::ostream &out, const char *name,
                const char *section, const char *version) {
    std::string upper = name;
    for (char &c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    out << ".TH " << upper << " " << section << " \"\" \"" << name << " " << version
        << "\" \"User Commands\"\n"
        << ".nh\n";
    std::string heading;
    bool paragraphStart = true;  // the next text line begins a paragraph
    bool inEntry = false;        // within an option entry
    bool inDisplay = false;      // within lines shown as they are
    bool afterHeading = false;   // nothing yet under the heading, which starts a paragraph
    auto endDisplay = [&]() {
        if (inDisplay)
            out << ".fi\n.RE\n";
        inDisplay = false;
    };
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        const std::string *next = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
        if (line.empty()) {
            endDisplay();
            paragraphStart = true;
            inEntry = false;
            continue;
        }
        size_t indent = indentOf(line);
        std::string text = line.substr(indent);
        if (indent == 0) {
            endDisplay();
            heading = line;
            out << ".SH " << roffText(line) << "\n";
            paragraphStart = true;
            afterHeading = true;
            continue;
        }
        bool display = indent > 8 || (indent == 8 && !inEntry);
        if (display) {
            if (!inDisplay)
                out << (paragraphStart && !inEntry && !afterHeading ? ".sp\n" : "") << ".RS\n.nf\n";
            inDisplay = true;
            afterHeading = false;
            out << roffText(text) << "\n";
            continue;
        }
        endDisplay();
        if (paragraphStart && indent == 4 && isEntryStart(text, next)) {
            size_t gap = text.find("  ");
            out << ".TP\n.B " << roffText(text.substr(0, gap)) << "\n";
            if (gap != std::string::npos)
                out << roffText(text.substr(text.find_first_not_of(' ', gap))) << "\n";
            inEntry = true;
        } else {
            if (paragraphStart && !inEntry && !afterHeading)
                out << ".PP\n";
            out << roffText(text) << "\n";
            if (heading == "SYNOPSIS")
                out << ".br\n";
        }
        paragraphStart = false;
        afterHeading = false;
    }
    endDisplay();
}

}  // namespace

int main(int argc, char **argv) {
    bool cpp = argc == 4 && strcmp(argv[1], "cpp") == 0;
    bool roff = argc == 7 && strcmp(argv[1], "roff") == 0;
    if (!cpp && !roff) {
        fprintf(stderr,
                "usage: render_manual cpp MANUAL.txt OUT.cpp\n"
                "       render_manual roff MANUAL.txt OUT.1 NAME SECTION VERSION\n");
        return 2;
    }
    std::vector<std::string> lines = readLines(argv[2]);
    std::ofstream out(argv[3]);
    if (cpp) {
        renderCpp(lines, out);
    } else {
        renderRoff(lines, out, argv[4], argv[5], argv[6]);
    }
    out.close();
    if (!out) {
        fprintf(stderr, "render_manual: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
