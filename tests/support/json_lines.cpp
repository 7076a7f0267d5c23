// Test support: JSON Lines checked with jq and Python's json module.
#include "support/json_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "support/harness.h"

namespace {

// The program's path from PATH; empty when it is not there.
std::string findProgram(const std::string &name) {
    const char *path = getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

RunResult runTool(const std::string &name, const std::vector<std::string> &args,
                  const std::string &input) {
    std::string path = findProgram(name);
    if (path.empty()) {
        ADD_FAILURE() << name << " is not installed (scripts/test.sh installs it)";
        return {"", name + " missing", 127};
    }
    Process p;
    p.start(path, name, args, "", input);
    return p.wait(20000);
}

// Every line must be a JSON object; NaN and Infinity, which strict JSON lacks, and
// any byte that is not UTF-8 are refused.
const char *const PYTHON_CHECK = R"(
import json, sys
data = sys.stdin.buffer.read()
if data and not data.endswith(b"\n"):
    sys.exit("the last line has no newline")
def refuse(name):
    raise ValueError("not JSON: " + name)
for number, line in enumerate(data.split(b"\n")[:-1], 1):
    try:
        value = json.loads(line.decode("utf-8", "strict"), parse_constant=refuse)
    except Exception as error:
        sys.exit("line %d: %s: %r" % (number, error, line[:200]))
    if not isinstance(value, dict):
        sys.exit("line %d is no object" % number)
)";

}  // namespace

std::string jsonLinesProblem(const std::string &text) {
    RunResult python = runTool("python3", {"-c", PYTHON_CHECK}, text);
    if (python.status != 0)
        return "python3: " + python.err;
    RunResult j = runTool("jq", {"-e", "-s", "all(type == \"object\")"}, text);
    if (j.status != 0 || j.out != "true\n")
        return "jq: " + j.out + j.err;
    return "";
}

std::string jq(const std::string &filter, const std::string &text, bool readsInputs) {
    std::vector<std::string> args = {"-c", filter};
    if (readsInputs)
        args.insert(args.begin(), "-n");
    RunResult r = runTool("jq", args, text);
    EXPECT_EQ(r.status, 0) << "jq " << filter << ": " << r.err;
    return r.out;
}
