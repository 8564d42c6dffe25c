// info/info_screen.h
// The animated information screen: centred text over moving colour bars,
// until a key is pressed; then a fade-out and back to the text screen.
#pragma once

void ShowInfoScreen();
