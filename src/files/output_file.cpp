// files/output_file.cpp
#include "files/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/session.h"
#include "core/text.h"

namespace {

const char* const noShortPath = "*error*";

bool KeptCharacter(char c)
{
    uint8_t upper = UpperCaseLetter(uint8_t(c));
    return upper == '!' || upper == '~' || (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'Z');
}

// An existing name is taken over only by a replacement, so that the old
// file stays whole until the new one is; a link is replaced itself, never
// written through. A plain file that may not be written is read-only, as
// under DOS.
uint8_t CreateOverExisting(const Options& options, FileHandle& file, bool overwrite, const ShortString& name)
{
    file.failure = EEXIST;
    switch (KindOfEntry(name.c_str())) {
    case EntryKind::none:
        return uint8_t(CreateNewFile(file, name.c_str()));
    case EntryKind::plainFile:
        if (!NamesWritableFile(name.c_str())) {
            file.failure = EACCES;
            return accessDenied;
        }
        [[fallthrough]];
    case EntryKind::link:
        return overwrite ? uint8_t(CreateReplacement(file, name.c_str())) : accessDenied;
    case EntryKind::device:
        // A device opens as a DOS device name does and is written as it is;
        // long-name mode would have to delete it first, which it cannot.
        return overwrite && !options.longNames ? uint8_t(CreateFile(file, name.c_str())) : accessDenied;
    case EntryKind::directory:
        file.failure = EISDIR;
        break;
    case EntryKind::other:
        break;
    }
    return accessDenied;
}

bool SameFileAs(const ShortString& name, const std::string& other)
{
    return !other.empty() && NamesSameFile(name.c_str(), other.c_str());
}

// The run's own files are never replaced by a file it creates: a name
// that reaches the recording or the open log is refused as a read-only one.
bool ReachesRunFile(const RunFiles& run, const ShortString& name)
{
    return SameFileAs(name, SoundFilePath(run.sound)) ||
           (run.console.logEnabled && SameFileAs(name, run.options.logFileName.text));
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

uint8_t CreateOutputFile(const RunFiles& run, FileHandle& file, bool overwrite, const ShortString& name)
{
    CloseFile(file);
    if (ReachesRunFile(run, name)) {
        file.failure = EACCES;
        return accessDenied;
    }
    return CreateOverExisting(run.options, file, overwrite, name);
}

uint8_t CreateLogFile(const RunFiles& run, FileHandle& file, const ShortString& name)
{
    CloseFile(file);
    if (ReachesRunFile(run, name)) {
        file.failure = EACCES;
        return accessDenied;
    }
    switch (KindOfEntry(name.c_str())) {
    case EntryKind::plainFile:
        return NamesWritableFile(name.c_str()) ? uint8_t(CreateFile(file, name.c_str())) : accessDenied;
    case EntryKind::link:
        // The link gives way to an empty file of its own, written in place.
        if (int result = CreateReplacement(file, name.c_str()); result != fileOk)
            return uint8_t(result);
        if (int result = FinishFile(file); result != fileOk)
            return uint8_t(result);
        return uint8_t(CreateFile(file, name.c_str()));
    default:
        return CreateOverExisting(run.options, file, true, name);
    }
}

std::string CreationFailure(const FileHandle& file)
{
    return file.failure != 0 ? std::string(strerror(file.failure)) : std::string("it cannot be created");
}

bool NamesRunOutput(const Options& options, const ShortString& name)
{
    for (const std::string* output : {&options.tapOutputName, &options.reportName, &options.htmlName})
        if (!output->empty() && NamesMeet(name.c_str(), *output))
            return true;
    return false;
}

// The files are kept by identity, so that each look at the list costs one
// look at the file system, however many programs the run has written.
void NoteWrittenFile(OutputFiles& output, const FileHandle& file)
{
    std::vector<FileIdentity>& written = output.writtenFiles;
    FileIdentity identity;
    if (IdentifyOpenFile(file, identity) && std::find(written.begin(), written.end(), identity) == written.end())
        written.push_back(identity);
}

void NoteRewrittenFile(OutputFiles& output, const FileIdentity& before, const FileIdentity& after)
{
    for (FileIdentity& identity : output.writtenFiles)
        if (identity == before)
            identity = after;
}

bool WrittenThisRun(const OutputFiles& output, const ShortString& name)
{
    FileIdentity identity;
    if (!IdentifyPlainFile(name.c_str(), identity))
        return false;
    const std::vector<FileIdentity>& written = output.writtenFiles;
    return std::find(written.begin(), written.end(), identity) != written.end();
}
