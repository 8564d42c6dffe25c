// files/output_file.cpp
#include "files/output_file.h"

#include <sys/stat.h>

#include "core/session.h"

const char* const temporaryFileName = "!1z4x5v9.tmp";

namespace {

const char* const noShortPath = "*error*";

bool KeptCharacter(char c)
{
    if (c >= 'a' && c <= 'z')
        c = char(c - 'a' + 'A');
    return c == '!' || c == '~' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// A file that nobody may write to is read-only, as a file with the DOS
// read-only attribute is: it is neither opened for writing nor deleted, even
// when the process runs with the rights to do so.
bool ReadOnly(const struct stat& info)
{
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool OpenFileReadOnly(const FileHandle& file)
{
    struct stat info;
    return fstat(file.descriptor, &info) == 0 && ReadOnly(info);
}

bool PathReadOnly(const ShortString& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && ReadOnly(info);
}

// A character device such as /dev/null exists and opens for writing as a DOS
// device name does, although the platform refuses to read from one.
bool NamesDevice(const ShortString& name)
{
    std::string path = ResolveExisting(name.c_str());
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

uint8_t CreateShort(FileHandle& file, bool overwrite, const ShortString& name)
{
    int result = OpenExisting(file, name.c_str());
    if (result == accessDenied && NamesDevice(name))
        result = fileOk;
    if (result == fileOk && OpenFileReadOnly(file)) {
        CloseFile(file);
        result = accessDenied;
    }
    if ((result == fileOk && overwrite) || result == fileNotFound)
        return uint8_t(CreateFile(file, name.c_str()));
    if (result == fileOk) {
        CloseFile(file);   // the existence test opened it; the file stays as it was
        return accessDenied;
    }
    return uint8_t(result);
}

// An empty file is made under the fixed temporary name and renamed to the
// wanted name, which never replaces an existing file; the file is then opened
// through the path under which it is found.
uint8_t CreateLong(FileHandle& file, bool overwrite, const ShortString& name)
{
    FileHandle temporary;
    int result = CreateFile(temporary, temporaryFileName);
    if (result != fileOk)
        return uint8_t(result);
    CloseFile(temporary);

    result = RenameNoReplace(temporaryFileName, name.c_str());
    if (result == fileOk) {
        ShortString path = ShortPathOf(name);
        if (path == noShortPath)
            return fileNotFound;   // renamed away before it could be opened
        return uint8_t(CreateFile(file, path.c_str()));
    }
    if (result == accessDenied && overwrite) {
        // The temporary file stays behind; the next creation reuses it.
        ShortString path = ShortPathOf(name);
        if (path == noShortPath || PathReadOnly(path) || DeleteFile(path.c_str()) != fileOk)
            return accessDenied;
        return uint8_t(CreateFile(file, path.c_str()));
    }
    return uint8_t(result);
}

bool SameFileAs(const ShortString& name, const ShortString& other)
{
    if (other.empty())
        return false;
    std::string path = ResolveExisting(name.c_str());
    std::string otherPath = ResolveExisting(other.c_str());
    struct stat one, two;
    return !path.empty() && !otherPath.empty() && stat(path.c_str(), &one) == 0 &&
           stat(otherPath.c_str(), &two) == 0 && S_ISREG(one.st_mode) && one.st_dev == two.st_dev &&
           one.st_ino == two.st_ino;
}

} // namespace

ShortString SanitizeName(const ShortString& text)
{
    ShortString result = text;
    for (size_t i = 0; i < result.size(); i++)
        if (!KeptCharacter(result[i]))
            result[i] = '_';
    return result;
}

ShortString ShortPathOf(const ShortString& name)
{
    std::string path = ResolveExisting(name.c_str());
    if (path.empty())
        return noShortPath;
    return path;
}

uint8_t CreateOutputFile(FileHandle& file, bool overwrite, const ShortString& name)
{
    // The recording being decoded and the open log are never replaced by a
    // file the run creates: a name that reaches either is refused as if the
    // file were read-only.
    if (SameFileAs(name, session.soundFileName) || (session.logEnabled && SameFileAs(name, session.logFileName)))
        return accessDenied;
    return session.longNames ? CreateLong(file, overwrite, name) : CreateShort(file, overwrite, name);
}
