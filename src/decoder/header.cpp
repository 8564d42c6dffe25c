// decoder/header.cpp  (placeholder until the header step lands)
#include "decoder/header.h"

bool ReadHeader() { return false; }
