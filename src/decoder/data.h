// decoder/data.h
// Loads a data block into the open output file and checks its XOR checksum.
#pragma once

bool LoadData();
// The loader's own state record afresh (StartAfresh calls it).
void ResetDataLoad();
