// The run as a whole: start-up lines, settings and the closing summary.
#include <gtest/gtest.h>

#include "assessment/assessment.h"
#include "run/driver.h"
#include "core/session.h"
#include "support/fake_console.h"
#include "support/run_program.h"

// The fresh folder keeps NOSUCH.WAV absent, and the newline in the input answers the closing
// "Press enter" prompt.
TEST(DriverTest, MissingSoundFileGivesTwoErrorLinesAndSummary)
{
    TempDirectory dir;
    ProgramRun run = RunProgram({"NOSUCH.WAV"}, "\n", true);
    EXPECT_EQ(66, run.exitCode);
    std::vector<std::string> expected = {
        "Loading was unsuccessful.",
        "Error: sound file not found.",
        "END. 0 file(s) extracted or found. Press enter.",
    };
    EXPECT_EQ(expected, run.lines);
    EXPECT_EQ(expected[0], run.screen[0]);   // no final progress bar on row 1
}

// With 10 and 14 the middle is (10 + 14) / 2 = 12, half the gap is (14 - 10) / 2 = 2, and the
// dodgy band is that half divided by 3.4. Swapping the two lengths gives (10 - 14) / 2 = -2, so
// the sign records which is longer and must not be dropped.
TEST(DriverTest, ThresholdsFromTheCalibration)
{
    UseFakeConsole();
    session.calibration.zeroLength = 10;
    session.calibration.oneLength = 14;
    DeriveThresholds(session.calibration);
    EXPECT_DOUBLE_EQ(12.0, session.calibration.midLength);
    EXPECT_DOUBLE_EQ(2.0, session.calibration.halfGap);
    EXPECT_DOUBLE_EQ(2.0 / 3.4, session.calibration.dodgyBand);
    session.calibration.zeroLength = 14;
    session.calibration.oneLength = 10;
    DeriveThresholds(session.calibration);
    EXPECT_DOUBLE_EQ(-2.0, session.calibration.halfGap);
}
