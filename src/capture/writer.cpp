// Capture file writer: opening, appending, rotation and the pending-data buffer.
#include "capture/writer.h"

#include "capture/records.h"
#include "decode/stream.h"
#include "frame/lifecycle.h"
#include "frame/message.h"
#include "frame/options.h"

char *outName;
int outIndex;
FILE *outFile;
long outPosition;
unsigned char outBuf[OUT_BUF_SIZE];
int outCount;
HostState *outHost;
int outRecordModule;

// Stand-ins until the writer lands: a single file, no rotation.
void openOutput() {
    outName = const_cast<char *>(outFileName);
    outFile = fopen(outName, (option & OPT_APPEND) ? appendOption : truncateOption);
    if (outFile == nullptr) {
        fprintf(stderr, "%s: could not create/open %s - %s\n", progName, outName, errorString());
        realExit(1);
    }
    writeHeader();
    writeVersion();
    writeCode(REC_RESET, getClock());
}

void advanceOutFile() {}

void writeCode(int code, int clock) {
    write_u1(static_cast<unsigned>(code));
    write_u4(static_cast<uint32_t>(clock));
}

void writeData(HostState *stream, int clock, const unsigned char *bytes, int length) {
    writeCode(stream->isClient ? REC_CLIENT_DATA : REC_SERVER_DATA, clock);
    write_u2(static_cast<unsigned>(length));
    fwrite(bytes, 1, static_cast<size_t>(length), outFile);
    outPosition += length;
}

void writeOutput() {
    if (outCount > 0 && outFile != nullptr) {
        int n = outCount;
        outCount = 0;
        writeData(outHost, readClock, outBuf, n);
    }
    if (outFile) fflush(outFile);
    if (rawReadFile) fflush(rawReadFile);
    if (rawWriteFile) fflush(rawWriteFile);
    if (printFile) fflush(printFile);
}
