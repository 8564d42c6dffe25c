// files/output_file.cpp
#include "files/output_file.h"

#include <algorithm>

#include "core/session.h"
#include "core/text.h"

const char* const temporaryFileName = "!1z4x5v9.tmp";

namespace {

const char* const noShortPath = "*error*";

bool KeptCharacter(char c)
{
    uint8_t upper = UpperCaseLetter(uint8_t(c));
    return upper == '!' || upper == '~' || (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
}

uint8_t CreateShort(FileHandle& file, bool overwrite, const ShortString& name)
{
    int result = OpenExisting(file, name.c_str());
    if (result == accessDenied && NamesDevice(name.c_str()))
        result = fileOk;
    if (result == fileOk && IsReadOnly(file)) {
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

// An empty file is made under the fixed temporary name in the wanted name's
// own folder (so that the rename never crosses file systems) and renamed to
// the wanted name, which never replaces an existing file; the file is then
// opened through the path under which it is found.
uint8_t CreateLong(FileHandle& file, bool overwrite, const ShortString& name)
{
    std::string temporaryName = BesideName(name.text, temporaryFileName);
    FileHandle temporary;
    int result = CreateFile(temporary, temporaryName.c_str());
    if (result != fileOk)
        return uint8_t(result);
    CloseFile(temporary);

    result = RenameNoReplace(temporaryName.c_str(), name.c_str());
    if (result == fileOk) {
        ShortString path = ShortPathOf(name);
        if (path == noShortPath)
            return fileNotFound;   // renamed away before it could be opened
        return uint8_t(CreateFile(file, path.c_str()));
    }
    if (result == accessDenied && overwrite) {
        // The temporary file stays behind; the next creation reuses it.
        ShortString path = ShortPathOf(name);
        if (path == noShortPath || NamesReadOnlyFile(path.c_str()) || DeleteFile(path.c_str()) != fileOk)
            return accessDenied;
        return uint8_t(CreateFile(file, path.c_str()));
    }
    return uint8_t(result);
}

bool SameFileAs(const ShortString& name, const std::string& other)
{
    return !other.empty() && NamesSameFile(name.c_str(), other.c_str());
}

} // namespace

std::string BesideName(const std::string& path, const char* file)
{
    size_t cut = path.find_last_of("/\\");
    return (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + file;
}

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
    if (SameFileAs(name, SoundFilePath()) || (session.logEnabled && SameFileAs(name, session.logFileName.text)))
        return accessDenied;
    return session.longNames ? CreateLong(file, overwrite, name) : CreateShort(file, overwrite, name);
}

// The files are kept by identity, so that each look at the list costs one
// look at the file system, however many programs the run has written.
void NoteWrittenFile(const ShortString& name)
{
    std::vector<FileIdentity>& written = session.writtenFiles;
    FileIdentity identity;
    if (IdentifyPlainFile(name.c_str(), identity) && std::find(written.begin(), written.end(), identity) == written.end())
        written.push_back(identity);
}

bool WrittenThisRun(const ShortString& name)
{
    FileIdentity identity;
    if (!IdentifyPlainFile(name.c_str(), identity))
        return false;
    const std::vector<FileIdentity>& written = session.writtenFiles;
    return std::find(written.begin(), written.end(), identity) != written.end();
}
