// info/info_screen.cpp  (placeholder until the info screen lands)
#include "info/info_screen.h"

void ShowInfoScreen() {}
