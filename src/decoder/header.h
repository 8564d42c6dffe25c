// decoder/header.h
// Reads a header block, reports it, settles the output name (asking the user
// where needed) and creates the .PRG file with its load address.
#pragma once

bool ReadHeader();
