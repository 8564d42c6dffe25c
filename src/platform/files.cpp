// platform/files.cpp
// The file services on a POSIX file system. Writes go straight to the file
// (no buffering of our own), so whatever ends the process leaves every byte
// written so far in place.
#include "platform/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/code_page.h"
#include "platform/process.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string> Components(const std::string& name)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (IsSeparator(c)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string Join(const std::string& base, const std::string& part)
{
    if (base.empty())
        return part;
    if (base == "/")
        return "/" + part;
    return base + "/" + part;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.empty() ? "." : path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry of `directory` that matches `part`: the exact name when it exists,
// else the first entry (in name order) that matches without regard to case.
bool FindEntry(const std::string& directory, const std::string& part, std::string& found)
{
    if (part == "." || part == ".." || Exists(Join(directory, part))) {
        found = Join(directory, part);
        return true;
    }
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return false;
    std::string best;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, part.c_str()) == 0 && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    closedir(dir);
    if (best.empty())
        return false;
    found = Join(directory, best);
    return true;
}

// Resolves every directory component of `name`. Returns false when one is
// missing or is not a directory (`why` then ENOENT or ENOTDIR); `last`
// receives the final component.
bool ResolveParent(const std::string& name, std::string& parent, std::string& last, int* why = nullptr)
{
    std::vector<std::string> parts = Components(name);
    parent = (!name.empty() && IsSeparator(name[0])) ? "/" : "";
    if (parts.empty()) {
        last.clear();
        return true;
    }
    last = parts.back();
    parts.pop_back();
    for (const std::string& part : parts) {
        std::string next;
        bool found = FindEntry(parent, part, next);
        if (!found || !IsDirectory(next)) {
            if (why)
                *why = found ? ENOTDIR : ENOENT;
            return false;
        }
        parent = next;
    }
    return true;
}

int DosCode(int error)
{
    switch (error) {
    case ENOENT: return fileNotFound;
    case ENOTDIR: return pathNotFound;
    case ENAMETOOLONG: return pathNotFound;
    case EMFILE:
    case ENFILE: return 4;
    default: return accessDenied;
    }
}

// The code of a failure to make a new name (a create or a rename): only an
// existing name is 5; a refusal that says nothing about an existing file has
// a code of its own, so that it is never taken for "the file exists".
int NewNameCode(int error)
{
    switch (error) {
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return pathNotFound;
    case EMFILE:
    case ENFILE: return 4;
    case EEXIST: return accessDenied;
    case EXDEV: return notSameDevice;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EMLINK: return cannotMakeEntry;
    default: return generalFailure;
    }
}

bool ReadOnlyMode(const struct stat& info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Only regular files are read: a pipe or a device could block a read
// forever or never end. A pipe or a socket is not written either (a write
// with no reader blocks); devices such as /dev/null may be written.
int OpenPath(FileHandle& file, const std::string& path, int flags, bool newName)
{
    CloseFile(file);
    file.failure = 0;
    // A file that nobody may write to is read-only, as one with the DOS
    // read-only attribute: it is neither opened for writing nor truncated,
    // even when the process has the rights to do so (root). Reading it is
    // what read-only is for.
    struct stat existing;
    if ((flags & O_ACCMODE) != O_RDONLY && stat(path.c_str(), &existing) == 0 && ReadOnlyMode(existing)) {
        file.failure = EACCES;
        return accessDenied;
    }
    int fd;
    do
        fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);   // a device open cannot hang
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file.failure = errno;
        return newName ? NewNameCode(errno) : DosCode(errno);
    }
    struct stat info{};   // all zero if the fstat fails: no directory then
    bool usable = fstat(fd, &info) == 0 &&
                  (S_ISREG(info.st_mode) ||
                   ((flags & O_CREAT) && S_ISCHR(info.st_mode)));
    if (!usable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        file.failure = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
        return accessDenied;
    }
    file.descriptor = fd;
    file.name = Cp437OfUtf8(path);
    return fileOk;
}

// The host path through which a host name is reached, case resolved.
std::string ResolveHost(const std::string& name)
{
    std::string parent, last, found;
    if (name.empty() || !ResolveParent(name, parent, last))
        return "";
    if (last.empty())
        return parent.empty() ? "." : parent;
    if (!FindEntry(parent, last, found))
        return "";
    return found;
}

// Names come in code page 437 and go to the host as UTF-8.
std::string Host(const char* name) { return name ? Utf8OfCp437(name) : std::string(); }

// Gives the code of a failed lookup, noting its error number on the file.
int LookupFailure(FileHandle& file, int code)
{
    file.failure = code == accessDenied ? EISDIR : code == pathNotFound ? ENOTDIR : ENOENT;
    return code;
}

// The status of what the name reaches; false when it reaches nothing.
bool StatNamed(const char* name, struct stat& info)
{
    std::string path = ResolveHost(Host(name));
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

FileIdentity IdentityOf(const struct stat& info)
{
    return FileIdentity{.device = uint64_t(info.st_dev), .inode = uint64_t(info.st_ino)};
}

} // namespace

bool IsOpen(const FileHandle& file) { return file.descriptor >= 0; }

std::string ResolveExisting(const char* name) { return Cp437OfUtf8(ResolveHost(Host(name))); }

std::string HostPathOf(const char* name) { return ResolveHost(Host(name)); }

int OpenExisting(FileHandle& file, const char* name)
{
    CloseFile(file);
    const std::string host = Host(name);
    std::string parent, last, found;
    if (!ResolveParent(host, parent, last))
        return LookupFailure(file, pathNotFound);
    if (last.empty())
        return LookupFailure(file, accessDenied);   // a directory given as a file
    if (!FindEntry(parent, last, found))
        return LookupFailure(file, fileNotFound);
    // Nothing the program opens this way is written: a recording on a
    // read-only medium or with no write permission is read all the same.
    return OpenPath(file, found, O_RDONLY, false);
}

int CreateFile(FileHandle& file, const char* name)
{
    CloseFile(file);
    const std::string host = Host(name);
    std::string parent, last, found;
    if (!ResolveParent(host, parent, last))
        return LookupFailure(file, pathNotFound);
    if (last.empty())
        return LookupFailure(file, accessDenied);
    // An existing file of that name in any case is the same file to DOS.
    bool exists = FindEntry(parent, last, found);
    std::string path = exists ? found : Join(parent, last);
    if (IsDirectory(path))
        return LookupFailure(file, accessDenied);
    return OpenPath(file, path, O_RDWR | O_CREAT | O_TRUNC, !exists);
}

uint32_t ReadBlock(FileHandle& file, void* into, uint32_t count)
{
    uint32_t done = 0;
    auto* bytes = static_cast<uint8_t*>(into);
    while (done < count) {
        ssize_t n = read(file.descriptor, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FileFailure(errno, "read", file.name);
        if (n == 0)
            break;
        done += uint32_t(n);
    }
    return done;
}

bool ReadAt(const FileHandle& file, int64_t offset, void* into, uint32_t count)
{
    uint32_t done = 0;
    auto* bytes = static_cast<uint8_t*>(into);
    while (done < count) {
        ssize_t n = pread(file.descriptor, bytes + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

void ReadExact(FileHandle& file, void* into, uint32_t count)
{
    if (ReadBlock(file, into, count) != count)
        FileFailure(EIO, "read", file.name);
}

void WriteBlock(FileHandle& file, const void* from, uint32_t count)
{
    auto* bytes = static_cast<const uint8_t*>(from);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = write(file.descriptor, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            FileFailure(n < 0 ? errno : EIO, "write", file.name);
        done += uint32_t(n);
    }
}

void WriteByte(FileHandle& file, uint8_t value) { WriteBlock(file, &value, 1); }

void SeekTo(FileHandle& file, int64_t offset)
{
    if (lseek(file.descriptor, off_t(offset), SEEK_SET) < 0)
        FileFailure(errno, "seek", file.name);
}

int64_t FilePosition(FileHandle& file)
{
    off_t at = lseek(file.descriptor, 0, SEEK_CUR);
    if (at < 0)
        FileFailure(errno, "seek", file.name);
    return int64_t(at);
}

int64_t FileSize(FileHandle& file)
{
    struct stat info;
    if (fstat(file.descriptor, &info) != 0)
        FileFailure(errno, "size", file.name);
    return int64_t(info.st_size);
}

bool AtEndOfFile(FileHandle& file) { return FilePosition(file) >= FileSize(file); }

bool OwnFilePosition(FileHandle& file)
{
    // A pipe or a terminal has no position to own: opened again it would
    // be the same stream (or wait for a writer).
    struct stat status = {};
    if (file.descriptor < 0 || fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(file.descriptor);
    const off_t at = lseek(file.descriptor, 0, SEEK_CUR);
    if (at < 0)
        return false;
    int own = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0)
        return false;
    bool moved = dup3(own, file.descriptor, O_CLOEXEC) >= 0 && lseek(file.descriptor, at, SEEK_SET) == at;
    close(own);
    return moved;
}

namespace {

// The replacement being written, if any: EndProcess closes it, a failure or
// a signal removes its temporary file, as it does that of a side file being
// written. The paths have buffers of their own, so that a signal handler
// reads no string that is being changed.
FileHandle* openReplacement = nullptr;
char unfinishedPath[4096] = "";
char unfinishedSideFile[4096] = "";
unsigned temporaryCount = 0;

void ForgetReplacement(const FileHandle& file)
{
    if (openReplacement == &file) {
        openReplacement = nullptr;
        unfinishedPath[0] = '\0';
    }
}

void CloseDescriptor(FileHandle& file)
{
    if (file.descriptor < 0)
        return;
    int fd = file.descriptor;
    file.descriptor = -1;
    if (close(fd) != 0 && errno != EINTR)
        FileFailure(errno, "close", file.name);
}

// Writes every byte: 0, or the error number of the write that failed.
int WriteAll(int fd, const void* from, size_t count)
{
    const char* bytes = static_cast<const char*>(from);
    size_t done = 0;
    while (done < count) {
        ssize_t written = write(fd, bytes + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        done += size_t(written);
    }
    return 0;
}

// Opens a new temporary file of the run's own beside the host path and
// notes its path in `slot` for RemoveUnfinishedFile; -1 with errno set when
// none can be made. The signals that end the run wait meanwhile, so that
// no file is made unnoted.
int OpenTemporaryBeside(const std::string& beside, std::string& temporary, char (&slot)[4096])
{
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, number);
    sigprocmask(SIG_BLOCK, &ending, &before);
    int fd = -1;
    for (int tries = 0; tries < 100; tries++) {
        temporary = TemporaryNameBeside(beside);
        fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    int error = errno;
    if (fd >= 0 && temporary.size() < sizeof slot)
        memcpy(slot, temporary.c_str(), temporary.size() + 1);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

// The host path of a name of the run's: the existing entry as found, else
// the new name in its folder as found.
std::string HostTargetOf(const char* name)
{
    std::string parent, last, found;
    if (!ResolveParent(Host(name), parent, last) || last.empty())
        return "";
    return FindEntry(parent, last, found) ? found : Join(parent, last);
}

bool SameEntry(const std::string& one, const std::string& other, bool anyCase)
{
    struct stat a, b;
    if (one.empty() || other.empty())
        return false;
    if (stat(one.c_str(), &a) == 0 && stat(other.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    auto split = [](const std::string& path, std::string& folder, std::string& last) {
        size_t cut = path.find_last_of('/');
        folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
        last = cut == std::string::npos ? path : path.substr(cut + 1);
    };
    std::string oneFolder, oneLast, otherFolder, otherLast;
    split(one, oneFolder, oneLast);
    split(other, otherFolder, otherLast);
    bool sameLast = anyCase ? strcasecmp(oneLast.c_str(), otherLast.c_str()) == 0 : oneLast == otherLast;
    return !oneLast.empty() && sameLast && stat(oneFolder.c_str(), &a) == 0 && stat(otherFolder.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void CloseFile(FileHandle& file)
{
    if (!file.replaces.empty()) {
        if (FinishFile(file) != fileOk)
            FileFailure(file.failure, "rename", file.name);
        return;
    }
    CloseDescriptor(file);
}

bool TryWriteBlock(FileHandle& file, const void* from, uint32_t count)
{
    file.failure = WriteAll(file.descriptor, from, count);
    return file.failure == 0;
}

std::string TemporaryNameBeside(const std::string& beside)
{
    size_t cut = beside.find_last_of('/');
    std::string folder = cut == std::string::npos ? std::string() : beside.substr(0, cut + 1);
    return folder + "!1z4x5v9-" + std::to_string(getpid()) + "-" + std::to_string(++temporaryCount) + ".tmp";
}

int CreateReplacement(FileHandle& file, const char* name)
{
    CloseFile(file);
    file.failure = 0;
    std::string target = HostTargetOf(name);
    if (target.empty())
        return LookupFailure(file, pathNotFound);
    std::string temporary;
    int fd = OpenTemporaryBeside(target, temporary, unfinishedPath);
    if (fd < 0) {
        file.failure = errno;
        int code = NewNameCode(errno);
        return code == accessDenied ? generalFailure : code;
    }
    // The new file keeps the permissions of the plain file it replaces.
    struct stat old;
    if (lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    file.descriptor = fd;
    file.name = Cp437OfUtf8(target);
    file.temporary = temporary;
    file.replaces = target;
    openReplacement = &file;
    return fileOk;
}

int FinishFile(FileHandle& file)
{
    CloseDescriptor(file);
    if (file.replaces.empty())
        return fileOk;
    // The temporary file is forgotten only once it is renamed or removed.
    std::string temporary = std::move(file.temporary);
    std::string target = std::move(file.replaces);
    file.temporary.clear();
    file.replaces.clear();
    int error = rename(temporary.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error != 0)
        unlink(temporary.c_str());
    ForgetReplacement(file);
    if (error != 0) {
        file.failure = error;
        int code = NewNameCode(error);
        return code == accessDenied ? generalFailure : code;
    }
    return fileOk;
}

void AbandonFile(FileHandle& file)
{
    std::string temporary = std::move(file.temporary);
    file.temporary.clear();
    file.replaces.clear();
    CloseDescriptor(file);
    if (!temporary.empty())
        unlink(temporary.c_str());
    ForgetReplacement(file);
}

void RemoveUnfinishedFile()
{
    for (char* path : {unfinishedPath, unfinishedSideFile}) {
        if (path[0] != '\0')
            unlink(path);
        path[0] = '\0';
    }
    openReplacement = nullptr;
}

void FinishOpenReplacement()
{
    FileHandle* file = openReplacement;
    if (file != nullptr && IsOpen(*file))
        CloseFile(*file);
}

int CreateNewFile(FileHandle& file, const char* name)
{
    CloseFile(file);
    file.failure = 0;
    std::string parent, last, found;
    int why = ENOTDIR;
    if (!ResolveParent(Host(name), parent, last, &why)) {
        file.failure = why;
        return pathNotFound;
    }
    if (last.empty())
        return LookupFailure(file, accessDenied);
    if (FindEntry(parent, last, found)) {
        file.failure = EEXIST;
        return accessDenied;
    }
    return OpenPath(file, Join(parent, last), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, true);
}

EntryKind KindOfEntry(const char* name)
{
    std::string parent, last, found;
    struct stat info;
    if (!ResolveParent(Host(name), parent, last) || last.empty() || !FindEntry(parent, last, found) ||
        lstat(found.c_str(), &info) != 0)
        return EntryKind::none;
    // A link to a device (/dev/stdout) stands for the device; any other
    // link is a link of its own.
    if (S_ISLNK(info.st_mode)) {
        struct stat target;
        return stat(found.c_str(), &target) == 0 && S_ISCHR(target.st_mode) ? EntryKind::device : EntryKind::link;
    }
    if (S_ISREG(info.st_mode))
        return EntryKind::plainFile;
    if (S_ISDIR(info.st_mode))
        return EntryKind::directory;
    return S_ISCHR(info.st_mode) ? EntryKind::device : EntryKind::other;
}

bool NamesWritableFile(const char* name)
{
    std::string path = ResolveHost(Host(name));
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && !ReadOnlyMode(info) &&
           access(path.c_str(), W_OK) == 0;
}

bool IdentifyOpenFile(const FileHandle& file, FileIdentity& identity)
{
    struct stat info;
    if (file.descriptor < 0 || fstat(file.descriptor, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity = IdentityOf(info);
    return true;
}

bool NamesMeet(const char* name, const std::string& path) { return SameEntry(HostTargetOf(name), path, true); }

bool HostPathsMeet(const std::string& one, const std::string& other) { return SameEntry(one, other, false); }

namespace {

// The views there are, for the handler of SIGBUS: a read of a page that the
// file no longer holds raises it; inside a view it is the file's failed
// read, anything else goes to the handler there was before. A view that
// finds no free entry is not made (its reader reads instead).
struct ViewGuard {
    FileView* views[16] = {};
    bool guarded = false;
    struct sigaction before = {};
};
ViewGuard viewGuard;

void OnBusError(int number, siginfo_t* info, void*)
{
    const uint8_t* at = static_cast<const uint8_t*>(info->si_addr);
    for (FileView* view : viewGuard.views)
        if (view != nullptr && at >= view->base && at < view->base + view->length)
            FileFailure(EIO, "read", view->name);
    // The fault comes again on return, now under the handler before.
    sigaction(number, &viewGuard.before, nullptr);
}

void GuardViews()
{
    if (viewGuard.guarded)
        return;
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &viewGuard.before) == 0)
        viewGuard.guarded = true;
}

} // namespace

FileView::~FileView() { EndFileView(*this); }

const uint8_t* ViewFile(FileHandle& file, FileView& view, int64_t offset, uint32_t length)
{
    EndFileView(view);
    struct stat status = {};
    if (length == 0 || offset < 0 || fstat(file.descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < offset + int64_t(length))
        return nullptr;
    GuardViews();
    FileView** entry = nullptr;
    for (FileView*& slot : viewGuard.views)
        if (slot == nullptr && entry == nullptr)
            entry = &slot;
    if (!viewGuard.guarded || entry == nullptr)
        return nullptr;
    const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const int64_t start = offset / page * page;
    const size_t span = size_t(offset - start) + length;
    void* base = mmap(nullptr, span, PROT_READ, MAP_PRIVATE, file.descriptor, off_t(start));
    if (base == MAP_FAILED)
        return nullptr;
    view.base = static_cast<uint8_t*>(base);
    view.length = span;
    view.name = file.name;
    *entry = &view;
    // The view's pages are mapped now, not on the reader's first touch of
    // each: one read per 64 KB, since a fault maps the cached pages around
    // it (64 KB of them by default). That costs less than MAP_POPULATE,
    // which walks the pages one by one (a 45-minute recording cached in
    // small pages decoded in about 5 % less time; one cached in 2 MB pieces
    // is mapped at a fault a piece either way), and the reader's prefetches
    // then find the pages mapped. Under the bus error guard: the file may
    // shrink meanwhile.
    constexpr size_t faultAround = 64 << 10;
    uint8_t touched = 0;
    for (size_t at = 0; at < span; at += faultAround)
        touched ^= static_cast<volatile const uint8_t*>(base)[at];
    (void)touched;
    return view.base + (offset - start);
}

void EndFileView(FileView& view)
{
    if (view.base != nullptr)
        munmap(view.base, view.length);
    view.base = nullptr;
    view.length = 0;
    for (FileView*& slot : viewGuard.views)
        if (slot == &view)
            slot = nullptr;
}

int DeleteFile(const char* name)
{
    const std::string host = Host(name);
    std::string parent, last, found;
    if (!ResolveParent(host, parent, last))
        return pathNotFound;
    if (last.empty() || !FindEntry(parent, last, found))
        return fileNotFound;
    // Only plain files are removed: a directory, a device such as /dev/null
    // or a pipe is refused as DOS refuses to delete a device name.
    struct stat info;
    if (stat(found.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return accessDenied;
    // A read-only file cannot be deleted, as under DOS.
    if (access(found.c_str(), W_OK) != 0 && errno == EACCES)
        return accessDenied;
    if (unlink(found.c_str()) != 0)
        return DosCode(errno);
    return fileOk;
}

bool IsReadOnly(const FileHandle& file)
{
    struct stat info;
    return file.descriptor >= 0 && fstat(file.descriptor, &info) == 0 && ReadOnlyMode(info);
}

bool NamesReadOnlyFile(const char* name)
{
    struct stat info;
    return StatNamed(name, info) && ReadOnlyMode(info);
}

bool NamesDevice(const char* name)
{
    struct stat info;
    return StatNamed(name, info) && S_ISCHR(info.st_mode);
}

// One inode is one file, of one type: both names reach a plain file or
// neither does.
bool NamesSameFile(const char* name, const char* other)
{
    FileIdentity one, two;
    return IdentifyPlainFile(name, one) && IdentifyPlainFile(other, two) && one == two;
}

bool IdentifyPlainFile(const char* name, FileIdentity& identity)
{
    struct stat info;
    if (!StatNamed(name, info) || !S_ISREG(info.st_mode))
        return false;
    identity = IdentityOf(info);
    return true;
}

namespace {

// The two ends of a rename: the existing file `from` as found, and the folder
// and last component of `to`. Gives fileOk, or the code of the end that
// cannot be reached.
int ResolveRename(const char* from, const char* to, std::string& source, std::string& parent, std::string& last)
{
    source = ResolveHost(Host(from));
    if (source.empty())
        return fileNotFound;
    if (!ResolveParent(Host(to), parent, last))
        return pathNotFound;
    return fileOk;
}

} // namespace

int RenameNoReplace(const char* from, const char* to)
{
    std::string source, parent, last, found;
    if (int resolved = ResolveRename(from, to, source, parent, last); resolved != fileOk)
        return resolved;
    if (last.empty() || FindEntry(parent, last, found))
        return accessDenied;                      // the new name exists
    std::string target = Join(parent, last);
    // Neither way replaces an existing name, so a race cannot clobber a file;
    // link() serves where the file system has no renaming without replacing.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return fileOk;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return NewNameCode(errno);
    if (link(source.c_str(), target.c_str()) != 0)
        return NewNameCode(errno);
    unlink(source.c_str());
    return fileOk;
}

int RenameReplacing(const char* from, const char* to)
{
    std::string source, parent, last, found;
    if (int resolved = ResolveRename(from, to, source, parent, last); resolved != fileOk)
        return resolved;
    if (last.empty())
        return generalFailure;
    std::string target = FindEntry(parent, last, found) ? found : Join(parent, last);
    if (rename(source.c_str(), target.c_str()) != 0)
        return errno == EEXIST ? generalFailure : NewNameCode(errno);
    return fileOk;
}

std::string CurrentDirectory()
{
    std::vector<char> path(4096);
    if (!getcwd(path.data(), path.size()))
        return ".";
    return Cp437OfUtf8(path.data());
}

void FileFailure(int errorNumber, const char* operation, const std::string& name)
{
    // The failure may come while a sound library has standard error muted;
    // the one line must reach the real one.
    MuteStandardError(false);
    // A replacement that is not whole never takes the place of its entry.
    RemoveUnfinishedFile();
    if (errorNumber <= 0 || errorNumber > 255)
        errorNumber = EIO;
    char line[512];
    snprintf(line, sizeof line, "Runtime error %d: %s failed on %s (%s)", errorNumber, operation,
             Utf8OfCp437(name).c_str(), strerror(errorNumber));
    // Bytes kept back for another file still reach it; should that write
    // fail too, its own report is the one line printed.
    WritePendingBytes();
    // The terminal is restored by the exit hook before the report is printed,
    // so the line stays readable on the normal screen.
    ExitHook hook = exitHook;
    exitHook = nullptr;
    if (hook)
        hook(errorNumber);
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    EndProcess(errorNumber);
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t count, std::string& why)
{
    // A device (or a link to one, /dev/stdout) is written as it is, never
    // renamed over; other entries that are no plain file (a folder, a pipe,
    // a disk) are left alone. A link to a plain file, or to nothing, is
    // replaced by the new file, not followed.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (!S_ISCHR(existing.st_mode)) {
            why = "it is not a regular file";
            return false;
        }
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        int error = fd < 0 ? errno : fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ? errno : 0;
        if (error == 0)
            error = WriteAll(fd, bytes, count);
        if (fd >= 0 && close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0)
            why = strerror(error);
        return error == 0;
    }
    // The temporary name sits in the same folder, so that the rename stays
    // within one file system and replaces `path` in one step.
    std::string temporary;
    int fd = OpenTemporaryBeside(path, temporary, unfinishedSideFile);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    int error = WriteAll(fd, bytes, count);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    unfinishedSideFile[0] = '\0';
    if (error != 0) {
        why = strerror(error);
        return false;
    }
    return true;
}

bool IdentifyHostPath(const std::string& path, FileIdentity& identity)
{
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return false;
    identity = IdentityOf(info);
    return true;
}

int64_t HostFileSize(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
}

bool ReadHostFile(const std::string& path, void (*take)(void* context, const uint8_t* bytes, size_t count),
                  void* context)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        take(context, block, size_t(got));
    }
    close(fd);
    return got == 0;
}

bool PathIsOpenFile(const std::string& path, const FileHandle& file)
{
    struct stat named, open;
    return file.descriptor >= 0 && stat(path.c_str(), &named) == 0 && fstat(file.descriptor, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}
