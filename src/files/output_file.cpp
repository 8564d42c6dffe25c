// files/output_file.cpp  (placeholder until file naming lands)
#include "files/output_file.h"

const char* const temporaryFileName = "!1z4x5v9.tmp";

ShortString SanitizeName(const ShortString& text) { return text; }
ShortString ShortPathOf(const ShortString& name) { return name; }

uint8_t CreateOutputFile(FileHandle& file, bool overwrite, const ShortString& name)
{
    int result = OpenExisting(file, name.c_str());
    if ((result == fileOk && overwrite) || result == fileNotFound)
        return uint8_t(CreateFile(file, name.c_str()));
    if (result == fileOk) {
        CloseFile(file);
        return accessDenied;
    }
    return uint8_t(result);
}
