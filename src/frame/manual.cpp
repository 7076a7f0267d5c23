#include "frame/manual.h"
// The version line. The manual of -h is src/frame/manual.txt, which the build renders
// into the table manPage and into the manual page qvtrace.1.

const char *const version = "@(#) $Id: qvtrace.cpp,v 1.22 2001/10/31 14:04:54 qvtrace Exp $";
