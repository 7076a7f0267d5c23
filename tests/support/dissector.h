// Test support: what tshark makes of a capture with the Quorvane dissector, put in the
// same form as what qvtrace -j makes of it, so that the two compare packet by packet.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

// tshark with the built dissector loaded, on `path`, with more options; its output.
RunResult tsharkWithDissector(const std::string &path, const std::vector<std::string> &options);

// One line per Quorvane packet of tshark's -T ek output: its type, direction, port (or
// its port in a module not known), module, every field as name=value in order, and its
// data in hex.
std::string dissectedPackets(const std::string &path, const std::vector<std::string> &options = {});

// The same line per packet of qvtrace -j -p a on `path`, with more options.
std::string decodedPackets(const std::string &path, const std::vector<std::string> &options = {});

// tshark's Info column of every Quorvane frame, one line each.
std::string dissectedInfo(const std::string &path, const std::vector<std::string> &options = {});

// The expert items of the Quorvane packets, one line each: severity, then the text.
std::string dissectedExperts(const std::string &path, const std::vector<std::string> &options = {});
