// platform/files.h
// Byte files over the host's file system with the results the program relies
// on: open, create and delete answer 0, 2 (file not found), 3 (a directory of
// the path is missing) or 5 (access denied, read-only, a directory given as a
// file, the name exists); a failure that says nothing about an existing file
// (a new name refused in a read-only folder, a rename across file systems,
// anything else) has a code of its own and is never 5. Every other failure of an operation on an open file is unexpected:
// it ends the process at once with a report that names the error number,
// which becomes the exit code. Names are found whatever the case of each path
// component (an exact match first), '\' and '/' both separate components, and
// created files get the name exactly as given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct FileHandle {
    int descriptor = -1;          // -1 while closed
    std::string name;             // the name the file was opened under
    int failure = 0;              // the error number of the last open that failed
    // A replacement (CreateReplacement): the host paths of the temporary
    // file being written and of the entry it is renamed over when closed.
    std::string temporary;
    std::string replaces;
};

constexpr int fileOk = 0;
constexpr int fileNotFound = 2;
constexpr int pathNotFound = 3;
constexpr int accessDenied = 5;
constexpr int notSameDevice = 17;      // a rename that would cross file systems
constexpr int generalFailure = 31;     // any other failure of the host
constexpr int cannotMakeEntry = 82;    // a new name refused (a read-only folder or medium)

bool IsOpen(const FileHandle& file);
int OpenExisting(FileHandle& file, const char* name);    // for reading only, position 0
int CreateFile(FileHandle& file, const char* name);      // empty, open for writing
uint32_t ReadBlock(FileHandle& file, void* into, uint32_t count); // bytes actually read
void ReadExact(FileHandle& file, void* into, uint32_t count);     // short read ends the process
// The `count` bytes at `offset`, the file's position left as it is: safe
// from several threads at once. False when they cannot all be read (the
// process goes on: the caller decides).
bool ReadAt(const FileHandle& file, int64_t offset, void* into, uint32_t count);
void WriteByte(FileHandle& file, uint8_t value);
void WriteBlock(FileHandle& file, const void* from, uint32_t count);
void SeekTo(FileHandle& file, int64_t offset);
int64_t FilePosition(FileHandle& file);
int64_t FileSize(FileHandle& file);
bool AtEndOfFile(FileHandle& file);
// Gives an open file a position of its own, apart from every other process
// that holds it (a worker reading the file beside its caller); false when
// it cannot be opened again (or is no regular file).
bool OwnFilePosition(FileHandle& file);
void CloseFile(FileHandle& file);                         // closing a closed file does nothing
// Writes that may fail without ending the process: false with the error
// number in file.failure.
bool TryWriteBlock(FileHandle& file, const void* from, uint32_t count);

// A file that replaces an existing entry only once it is whole: the bytes go
// to a temporary file made exclusively, under a name of this run's own, in
// the entry's folder; closing the file renames it over the entry in one
// step (a link is replaced itself, never written through). Until then the
// entry stays exactly as it was. Whatever ends the process early (a failed
// operation, a signal) removes the temporary file; EndProcess closes it, so
// that an open replacement is never lost. 0, or the code of the failed
// create (a new name refused: never 5).
int CreateReplacement(FileHandle& file, const char* name);
// Closes the file and, for a replacement, renames it over the entry: 0, or
// the code of the failed rename, the temporary file then removed and the
// entry untouched. CloseFile does the same and ends the process on failure.
int FinishFile(FileHandle& file);
// Closes the file; a replacement's temporary file is removed unrenamed.
void AbandonFile(FileHandle& file);
// Makes a new file under a name that must not exist yet (no link is
// followed): 0, 5 when the name exists, or the code of the failed create.
int CreateNewFile(FileHandle& file, const char* name);
// What the name is on the file system, links not followed, but for a link
// to a device (/dev/stdout), which counts as the device.
enum class EntryKind { none, plainFile, link, directory, device, other };
EntryKind KindOfEntry(const char* name);
// A plain file that the run may replace: it is neither read-only nor
// closed to this process's writes.
bool NamesWritableFile(const char* name);
// A name of this run's own for a temporary file in the folder of the host
// path `beside`; each call gives another.
std::string TemporaryNameBeside(const std::string& beside);
// A read-only view of a stretch of a file in the system's file cache, owned
// by its reader: each open input has its own, so that several can be read
// at once. It is ended by the next view into the same record, by
// EndFileView, or when the record goes.
struct FileView {
    uint8_t* base = nullptr;
    size_t length = 0;
    std::string name;
    FileView() = default;
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
};
// The bytes from `offset` to offset + length of an open plain file as a
// view, in place of a read into a buffer of one's own; nullptr when the file
// cannot be viewed (or is now shorter), and a read is to be used. A file
// that shrinks under a view ends the process as a failed read would.
const uint8_t* ViewFile(FileHandle& file, FileView& view, int64_t offset, uint32_t length);
void EndFileView(FileView& view);
int DeleteFile(const char* name);
// A plain file that nobody may write to: read-only, as a file with the DOS
// read-only attribute, even for a process with the rights to write it.
bool IsReadOnly(const FileHandle& file);
bool NamesReadOnlyFile(const char* name);
// A character device such as /dev/null: it opens for writing as a DOS
// device name does, although it is never read.
bool NamesDevice(const char* name);
// Both names reach one and the same plain file.
bool NamesSameFile(const char* name, const char* other);
// Where a plain file lives: equal for every name that reaches it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};
inline bool operator==(const FileIdentity& a, const FileIdentity& b)
{
    return a.device == b.device && a.inode == b.inode;
}
// The identity of the plain file the name reaches; false when it reaches
// none (no such file, or not a plain one).
bool IdentifyPlainFile(const char* name, FileIdentity& identity);
// The identity of an open plain file; false when it is not one.
bool IdentifyOpenFile(const FileHandle& file, FileIdentity& identity);
// Whether a name of the run's (code page 437, found whatever its case) and
// a host path as typed lead to one entry: the same file when both exist,
// else one folder and one last component (the name's case aside).
bool NamesMeet(const char* name, const std::string& path);
// Whether two host paths as typed lead to one entry: the same file when
// both exist, else one folder and one last component.
bool HostPathsMeet(const std::string& one, const std::string& other);
// Renames without ever replacing: 0, 5 when the new name exists, 2 or 3 as
// for open, 17 across file systems, 82 or 31 for other refusals.
int RenameNoReplace(const char* from, const char* to);
// Renames over an existing file of the new name in one step: 0, or as above
// (never 5).
int RenameReplacing(const char* from, const char* to);
std::string CurrentDirectory();                           // the current directory as a path
// The host path through which an existing name is reached, case resolved;
// empty when nothing of that name exists.
std::string ResolveExisting(const char* name);
// The same path in the host's own form (UTF-8), for the side-file
// operations below.
std::string HostPathOf(const char* name);

// Writes a side file that the run does not depend on: `path` is the host's
// own name, taken exactly as given (no search for another case, no code
// page). The bytes go to a temporary file beside it, which is renamed over
// `path` when it is complete (a link at `path` is replaced, not followed).
// A character device at `path` (/dev/null), or a link to one, is written
// directly; anything else that is not a plain file is refused. False with the host's reason in
// `why` when any step fails; the temporary file is then removed and `path`
// untouched.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t count, std::string& why);
// Whether the host name `path` reaches the open file.
bool PathIsOpenFile(const std::string& path, const FileHandle& file);
// Side files named by host paths, as ResolveExisting gives them: the
// identity of whatever the path reaches (false when nothing is there), its
// size in bytes (-1 when nothing is there), and its bytes handed to `take`
// a block at a time (false when it cannot be opened or read to its end).
bool IdentifyHostPath(const std::string& path, FileIdentity& identity);
int64_t HostFileSize(const std::string& path);
bool ReadHostFile(const std::string& path, void (*take)(void* context, const uint8_t* bytes, size_t count),
                  void* context);

// Removes the temporary file of an unfinished replacement; safe inside a
// signal handler.
void RemoveUnfinishedFile();
// Closes a replacement still open, renaming it over its entry (EndProcess).
void FinishOpenReplacement();
// Ends the process after an unexpected failure of a file operation.
[[noreturn]] void FileFailure(int errorNumber, const char* operation, const std::string& name);
