// The command line: option scan, positional parameters, the checks that join them and
// the defaults; it fills the settings.
#pragma once

#include "frame/settings.h"

// Reads the whole argument vector; returns only when it is valid, else ends the
// program with status 2 (status 0 for -h and -V). Every setting it fills starts again
// from its initial value, so a command line may be decoded more than once.
void decodeCommandLine(int argc, char **argv);

// N or N:M with 0 <= low <= high, both within 32 bits; 1 on success, else 0.
int getRange(const char *text, int *low, int *high);

// [[[MM]DD]hh]mm from the first `length` characters; the field count (1 to 4) or 0.
int getDate(const char *text, int length, int *packed);

// An IPv4 or IPv6 literal into *address with all its bits; false for anything else.
bool parseNetAddress(const char *text, NetAddress *address);
// An -A entry, address[/bits] (the bits 0 up to the address's own length, default all of
// them), into *entry; an IPv4-mapped IPv6 entry of 96 bits or more becomes the IPv4 entry
// of the bits after the mapping prefix. False when the text is not an entry.
bool parseClientAddress(const char *text, NetAddress *entry);

// One -D parameter appended to dateRange; 1 on success, 0 on a format error.
int appendDateRange(const char *text);
