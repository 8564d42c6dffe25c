// tests/support/small_disk.h
// A small file system of its own (a tmpfs) on a fresh folder, for runs that
// meet a full disk. Mounting one needs the right to (root, and a machine
// that allows it); where it is missing, `usable` is false and `why` says so.
#pragma once
#include <string>

struct SmallDisk {
    std::string path;
    bool usable = false;
    std::string why;
    explicit SmallDisk(int kilobytes);
    ~SmallDisk();
    // Fills the disk with a file of its own (FILLER), so that `pages` pages
    // of 4 KB are left free: a file of up to 4 KB takes one.
    void LeaveFree(int pages) const;
};
