// Raw files of -r and -w: the bare data bytes of one side, in stream order, with no
// record structure. Opened while the command line is read, emptied once the run has
// started, written by the decoding, flushed with the capture file.
#pragma once

#include <cstdio>

extern const char *rawReadName;  // raw file of the server's data bytes (-r)
extern FILE *rawReadFile;
extern const char *rawWriteName;  // raw file of the client's data bytes (-w)
extern FILE *rawWriteFile;

// No raw file; the raw files' flush becomes a message sink.
void resetRaw();

// Opens the raw file of -r (`read`) or -w: "+name" appends to name, anything else
// replaces it. The file is opened now, so that a name that cannot be opened is found with
// the command line, but not yet emptied: a run that cannot start leaves it as it was.
// False when it cannot be opened, with errno set.
bool openRawFile(const char *parameter, bool read);
// The raw files are emptied only here, once the run has started (the relay listens, the
// capture file is open).
void startRawFiles();
// A run refused before its start removes the raw files that the command line created.
void removeMadeRawFiles();

// Writes data bytes of the client's (`fromClient`) or the server's stream to its raw file.
// On a live link a failed write stops that file; a replay ends with the error. `chunk`:
// the bytes are a fast-mode chunk, whose failure on the client's file has its own text.
void writeRaw(bool fromClient, const unsigned char *bytes, int count, bool chunk);
// Pushes both raw files out, with the same treatment of a failure.
void flushRawFiles();
