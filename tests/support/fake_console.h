// tests/support/fake_console.h
// A console device for tests: a scripted keyboard, a manual clock and the
// in-memory grid; the lines that plain output would print are collected.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct FakeConsole {
    std::deque<int> keys;            // codes handed out by ReadKey; empty = input ended
    bool keysWaiting = true;         // false: KeyWaiting says no even with keys queued
    uint32_t ticks = 0;              // the clock; tests advance it
    uint32_t ticksPerRead = 0;       // added after every clock read (0: a still clock)
    bool plain = false;              // collect plain lines (output not a terminal)
    std::vector<std::string> plainLines;
    int retraceWaits = 0;
};

extern FakeConsole fakeConsole;

// Resets the session, the grid and the fake, and points the console at it.
void UseFakeConsole();
void UseFakeTerminal();                      // after UseFakeConsole: no plain output at all
void TypeKeys(const std::string& text);      // each character one key; '\n' is Enter
std::string ScreenRow(int row);              // the row's text without trailing spaces
bool ScreenHasLine(const std::string& text); // some row starts with the text
