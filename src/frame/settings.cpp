// The settings of the run and their values before any command line was read.
#include "frame/settings.h"

Settings settings;

const char *const appendOption = "a";
const char *const truncateOption = "w";

void resetSettings(const char *name) {
    settings = Settings{};
    settings.progName = name;
}
