// tests/support/small_disk.cpp
#include "support/small_disk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <vector>

#include "support/run_program.h"

// Mounts a size-limited tmpfs on a new folder and can fill it until little room is left. The path
// is set before the mount is tried and usable only after it succeeds, so the destructor can undo a
// half-finished setup.
SmallDisk::SmallDisk(int kilobytes)
{
    char folder[] = "/tmp/orvenda-disk-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        why = std::string("no folder for it: ") + strerror(errno);
        return;
    }
    path = folder;
    std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (mount("tmpfs", folder, "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a small tmpfs here (") + strerror(errno) + ")";
        return;
    }
    usable = true;
}

SmallDisk::~SmallDisk()
{
    if (usable)
        umount2(path.c_str(), MNT_DETACH);
    if (!path.empty())
        std::filesystem::remove_all(path);
}

void SmallDisk::LeaveFree(int pages) const
{
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0)
        return;
    unsigned long long free = (unsigned long long)info.f_bavail * info.f_bsize;
    unsigned long long keep = (unsigned long long)pages * 4096;
    // With 10 pages free and 3 to keep, FILLER takes 40960 - 12288 = 28672 bytes. The test also
    // keeps the unsigned difference from wrapping.
    if (free > keep)
        WriteFileBytes(path + "/FILLER", std::vector<unsigned char>(size_t(free - keep), 0));
}
