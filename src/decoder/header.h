// decoder/header.h
// Reads a header block, reports it, settles the output name (asking the user
// where needed) and creates the .PRG file with its load address.
#pragma once

// What the file of a header becomes: a program (".PRG", its load address
// first) by default; the data files of the C64's own tape format take
// another extension and no load address.
struct HeaderFile {
    const char* extension = ".PRG";
    bool loadAddress = true;
};

bool ReadHeader(const HeaderFile& file = HeaderFile{});
