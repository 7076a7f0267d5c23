// Running the program in the fuzz target's process: fresh globals for every input, an end
// of the program that returns to the target, null streams and a work folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs body in this process the way main runs the program, from fresh globals: an end
// of the program (realExit, cleanExit and the fatal errors behind them) unwinds back
// here and becomes the returned exit status; -1 when body returned by itself. The files
// that the run left open are closed afterwards.
int runProgram(void (*body)());

// A stream to the null device, for the print stream and the raw files of a run.
FILE *nullStream();

// A folder of its own for this process's files, made at the first call under $TMPDIR
// (or /tmp) and removed with its contents at the process's normal end.
const char *workFolder();

// Removes every file in the work folder.
void emptyWorkFolder();

// The arguments as main gets them: each one's characters, then a null. The strings stay
// the caller's.
std::vector<char *> argvOf(std::vector<std::string> &args);
