// The version line and the manual of -h.
#include "frame/options.h"

const char *const version =
    "@(#) $Id: qvtrace.cpp,v 1.22 2001/10/31 14:04:54 qvtrace Exp $";

const char *const manPage[] = {
    "NAME",
    "    qvtrace - relay, record and decode the Quorvane protocol",
};
const int manPageLines = sizeof manPage / sizeof manPage[0];
