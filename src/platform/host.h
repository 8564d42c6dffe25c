// platform/host.h
// The console device of a real run: the grid drawn on the terminal when
// standard output is one, plain lines otherwise; keys from the terminal in
// raw mode, or bytes of standard input when it is not a terminal. The
// terminal is put back as it was on every way out of the process.
#pragma once

void StartHostConsole();
void RestoreHostConsole();
