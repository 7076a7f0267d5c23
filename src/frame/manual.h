// The version line and the manual that -h prints (rendered from src/frame/manual.txt).
#pragma once

extern const char *const version;  // "@(#) " and a source-control identification line
extern const char *const manPage[];
extern const int manPageLines;
