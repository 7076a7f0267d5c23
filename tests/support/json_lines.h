// Test support: JSON Lines checked with real JSON parsers, jq and Python's json module.
#pragma once

#include <string>

// What is wrong with `text` as JSON Lines (each line one JSON object, each ended by a
// newline, valid for both jq and Python's strict json module); empty when nothing is.
std::string jsonLinesProblem(const std::string &text);

// The standard output of `jq -c <filter>` over the objects of `text` (`jq -n -c` when
// the filter reads them through `inputs`); a jq failure fails the running test.
std::string jq(const std::string &filter, const std::string &text, bool readsInputs = false);
