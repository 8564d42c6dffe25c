// tests/run/takes_tmux_test.cpp
// Further takes on a real terminal: the main input is read at once while a
// worker process still reads a long take; Q pressed while the run waits for
// it ends the run the way Q always does, with the worker ended and waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_recordings.h"
#include "support/tmux_session.h"

namespace {

class TakesTmuxTest : public TmuxProgramTest {};

TEST_F(TakesTmuxTest, QuitWhileWaitingForTheTakesEndsTheirWorkersAndTheRun)
{
    recordings::WriteRecording(directory.path + "/SHORT.WAV", {recordings::RandomProgram("FIRST", 300, 61)});
    WriteLongRecording(directory.path + "/LONG.RAW");
    TmuxPane pane(80, 50, Run("-R SHORT.WAV --take=LONG.RAW"));
    // The worker that reads the long take runs beside the main process.
    int program = 0;
    for (int wait = 0; wait < 400 && (program == 0 || ChildrenOf(program).empty()); wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        program = pane.ProgramPid();
    }
    ASSERT_GT(program, 0) << pane.Screen();
    ASSERT_FALSE(ChildrenOf(program).empty()) << pane.Screen();
    // The short main input is read in well under a second; then the run
    // only waits for the worker, which reads the long take for a minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(ChildrenOf(program).empty()) << pane.Screen();
    pane.Keys("q");
    ASSERT_TRUE(pane.WaitFor("Press enter.")) << pane.Screen();
    EXPECT_TRUE(ChildrenOf(program).empty()) << "the worker is still there";
    EXPECT_EQ(std::string::npos, pane.Screen().find("EXIT=")) << pane.Screen();
    pane.Keys("Enter");
    ASSERT_TRUE(pane.WaitFor("EXIT=1")) << pane.Screen();
    pane.ExpectTerminalRestored();
}

} // namespace
