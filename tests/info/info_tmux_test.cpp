// The info screen on a real terminal: bars and text in true colour at
// 80x50, a key ends it, and the terminal is as the shell expects afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/run_program.h"
#include "support/tmux_session.h"

TEST(InfoTmuxTest, ShowsBarsAndTextUntilAKeyIsPressed)
{
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDirectory directory;
    TmuxPane pane(80, 50, ProgramCommand(directory.path, "-info"));
    ASSERT_TRUE(pane.WaitFor("Press any key to exit.")) << pane.Screen();
    ASSERT_TRUE(pane.WaitFor("\u2591"));                          // a light-shade bar cell
    std::string colours = pane.Tmux("capture-pane -e -p");
    EXPECT_NE(std::string::npos, colours.find("38;2;")) << "no true-colour text";
    std::string screen = pane.Screen();
    size_t title = screen.find("Orvenda V1.3");
    ASSERT_NE(std::string::npos, title);
    EXPECT_EQ(2, std::count(screen.begin(), screen.begin() + long(title), '\n'));   // row 3
    pane.Keys("x");
    ASSERT_TRUE(pane.WaitFor("EXIT=0", 10)) << pane.Screen();
    pane.ExpectTerminalRestored();
}

TEST(InfoTmuxTest, SmallTerminalShowsTheLastLineAndKeepsNoKeys)
{
    if (!HaveTmux())
        GTEST_SKIP() << "tmux is not installed";
    TempDirectory directory;
    TmuxPane pane(80, 24, ProgramCommand(directory.path, "-info"));
    ASSERT_TRUE(pane.WaitFor("Press any key to exit.")) << pane.Screen();
    EXPECT_NE(std::string::npos, pane.Screen().find("\"Reporting a tape that fails\" in README.md."));
    pane.Keys("x");
    pane.Type("leftover");        // typed while the screen fades
    ASSERT_TRUE(pane.WaitFor("EXIT=0", 10)) << pane.Screen();
    pane.Keys("Enter");           // the shell reads nothing that the program left
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::string::npos, pane.After("EXIT=0").find("leftover")) << pane.Screen();
    pane.ExpectTerminalRestored();
}
