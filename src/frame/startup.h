// The first phase of start-up: every group of globals back to its defaults.
#pragma once

// Calls the reset beside each group of globals, with `name` as the program name. The
// program runs it before the command line; tests and fuzz targets run it before each case.
void resetProgramState(const char *name);

// The outputs of the descriptions that the settings choose: text or JSON Lines on the
// print stream, and the pcapng comments of -W; called once the command line is read.
void chooseOutput();
