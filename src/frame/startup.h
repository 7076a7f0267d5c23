// The first phase of start-up: every group of globals back to its defaults.
#pragma once

// Calls the reset beside each group of globals, with `name` as the program name. The
// program runs it before the command line; tests and fuzz targets run it before each case.
void resetProgramState(const char *name);

// The outputs of the descriptions that the settings choose: text or JSON Lines on the
// print stream, and the pcapng comments of -W; called once the command line is read.
void chooseOutput();

// The print stream that the settings leave: standard output, unless a recording takes
// its place (-o, -a or -W without -c) or the pcapng export goes there (-W -).
void choosePrintStream();
// Opens the outputs that the settings name, in this order: the capture file, the pcapng
// export, then the raw files emptied; each failure ends the run as its unit says.
void openOutputs();
