// The built program starts and ends.
#include <gtest/gtest.h>

#include "support/harness.h"

TEST(Smoke, ProgramRuns) {
    RunResult r = runQvtrace({"-i", "/nonexistent"});
    EXPECT_NE(r.status, 127) << "the program could not be started";
}
