// console/options.cpp  (placeholder until the option parser lands)
#include "console/options.h"

#include "decoder/session.h"
#include "platform/process.h"

// Takes the last argument, in upper case, as the sound file name and empties the output name;
// without arguments both names are empty.
void ParseCommandLine(int argc, const char* const* argv)
{
    session.soundFileName = "";
    session.outputName = "";
    if (argc > 1)
        session.soundFileName = UpperCaseText(argv[argc - 1]);
}

void ShowUsage(const ShortString&) { EndProcess(0); }

ShortString UpperCaseText(const ShortString& text)
{
    // Works on a copy. Only a to z change, whatever the locale; digits, punctuation and bytes
    // above 127 pass through.
    ShortString result = text;
    for (size_t i = 0; i < result.size(); i++)
        if (result[i] >= 'a' && result[i] <= 'z')
            result[i] = char(result[i] - 'a' + 'A');
    return result;
}

ShortString MarkOption(const ShortString& text) { return text; }
void SortArguments(std::vector<ShortString>&, int, int) {}
PathParts SplitPath(const ShortString& path) { return PathParts{"", path, ""}; }
