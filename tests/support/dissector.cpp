// Test support: tshark's decode with the dissector, and qvtrace's, in one form.
#include "support/dissector.h"

#include <gtest/gtest.h>

#include "support/json_lines.h"
#include "support/tshark.h"

// Runs tshark and qvtrace on the same capture and brings both results to the same text form.
// dissectedPackets and decodedPackets each pass JSON through a jq filter that yields the same
// seven-element array per packet, so the two strings can be compared directly. dissectedInfo and
// dissectedExperts return tshark's own column text instead. The three tshark readers go through
// tsharkWithDissector, which puts the caller's options after the script and the capture path.
RunResult tsharkWithDissector(const std::string &path, const std::vector<std::string> &options) {
    std::vector<std::string> args = {"-X", std::string("lua_script:") + QV_DISSECTOR_PATH, "-r",
                                     path};
    args.insert(args.end(), options.begin(), options.end());
    return runPcapTool("tshark", args);
}

namespace {

// Each field of a Quorvane tree, less those that say which packet it is.
const char *const packetKeys =
    "[\"kind\",\"cmd\",\"from\",\"port\",\"portInModule\",\"module\",\"text\","
    "\"data\",\"length\"]";

}  // namespace

// The filter takes a frame's tree as one object or as an array of several, and drops trees without
// a cmd. Keys in packetKeys and those starting with "_ws" are left out of the name=value list,
// since they have a place of their own or are tshark's. hexNumber turns "0x4e" into the digits 4
// and 14, then 4 * 16 + 14 = 78.
std::string dissectedPackets(const std::string &path, const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-T", "ek"});
    RunResult r = tsharkWithDissector(path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // A message on standard error fails the test even when tshark ends with status 0.
    EXPECT_EQ(r.err, "");
    // A field shown in hex ("0x0000004e") is the number the JSON Lines give.
    std::string filter =
        "def hexNumber: if type == \"string\" and test(\"^0x[0-9a-f]+$\") then "
        "ltrimstr(\"0x\") | explode | map(if . >= 97 then . - 87 else . - 48 end) | "
        "reduce .[] as $d (0; . * 16 + $d) else . end; "
        "select(.layers.quorvane != null) | .layers.quorvane | "
        "(if type == \"array\" then .[] else . end) | select(.quorvane_quorvane_cmd != null) | "
        "with_entries(.key |= ltrimstr(\"quorvane_quorvane_\")) | "
        "[.cmd, .from, (.port | if . == null then null else tonumber end), "
        "(.portInModule | if . == null then null else tonumber end), "
        "(.module | if . == null then null else tonumber end), "
        "(to_entries | map(select(.key as $k | ($k | startswith(\"_ws\")) or (" +
        std::string(packetKeys) +
        " | index($k)) | not)) | map(.value |= hexNumber) | "
        "map(\"\\(.key | ltrimstr(\"field_\"))=\\(.value)\") | "
        "join(\" \")), ((.data // \"\") | gsub(\":\"; \"\"))]";
    return jq(filter, r.out);
}

std::string decodedPackets(const std::string &path, const std::vector<std::string> &options) {
    std::vector<std::string> args = {"-j", "-p", "a", "-i", path};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = runQvtrace(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Element order and separators must match the filter in dissectedPackets, or equal packets
    // would compare as different. An array value is joined with "|", so [1,2] becomes "1|2", and
    // absent data becomes "".
    std::string filter =
        "select(.kind == \"packet\") | [.type, .from, .port, .portInModule, .module, "
        "(.fields | to_entries | map(\"\\(.key)=\\(.value | if type == \"array\" then "
        "map(tostring) | join(\"|\") else tostring end)\") | join(\" \")), (.data // \"\")]";
    return jq(filter, r.out);
}

std::string dissectedInfo(const std::string &path, const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-Y", "quorvane", "-T", "fields", "-e", "_ws.col.Info"});
    RunResult r = tsharkWithDissector(path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string dissectedExperts(const std::string &path, const std::vector<std::string> &options) {
    std::vector<std::string> args = options;
    // With occurrence=a a frame that has several expert items shows each of them, still on its one
    // line.
    args.insert(args.end(), {"-Y", "quorvane", "-T", "fields", "-e", "_ws.expert.severity", "-e",
                             "_ws.expert.message", "-E", "occurrence=a"});
    RunResult r = tsharkWithDissector(path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}
