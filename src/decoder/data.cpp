// decoder/data.cpp  (placeholder until the data loader lands)
#include "decoder/data.h"

bool LoadData() { return false; }
