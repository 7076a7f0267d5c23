// Status and error messages: recorded, printed and, for errors, sent to standard error.
#include "frame/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "capture/records.h"
#include "capture/writer.h"
#include "display/print.h"
#include "frame/lifecycle.h"
#include "frame/options.h"

char messageBuf[MESSAGE_BUF_SIZE];
const char *const dumpVersion =
    "Created by qvtrace $Revision: 1.22 $ $Date: 2001/10/31 14:04:54 $";

void formatMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(messageBuf, sizeof messageBuf, format, args);
    va_end(args);
}

// Stand-in: print and standard error only.
void writeMessage(int code, int clock) {
    int len = static_cast<int>(strlen(messageBuf));
    if (printFile != nullptr && (option & SEL_STATUS)) {
        printTime(clock, -1);
        if (code == REC_ERROR) fputs("=== ERROR === ", printFile);
        printString(printFile, reinterpret_cast<unsigned char *>(messageBuf), len);
        fputc('\n', printFile);
    }
    if (code == REC_ERROR) {
        fflush(printFile != nullptr ? printFile : nullptr);
        fprintf(stderr, "%s: ", progName);
        printString(stderr, reinterpret_cast<unsigned char *>(messageBuf), len);
        fputc('\n', stderr);
    }
}

void writeVersion() {
    formatMessage("%s", dumpVersion);
    writeMessage(REC_STATUS, getClock());
}
