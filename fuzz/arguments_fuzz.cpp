// fuzz/arguments_fuzz.cpp
// Any argument list through the option reader, and every piece of it
// through the text helpers of the command line. The input is split on 0
// bytes; the first piece is the launch path, at most 12 pieces in all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/options.h"
#include "core/session.h"
#include "fuzz_support.h"

namespace {

constexpr size_t pieceLimit = 12;

// Starts with one empty piece, so even empty input yields a launch path and the argument count is
// at least 1. Neighbouring zeros give empty pieces: the bytes a, 0, 0, b become "a", "" and "b".
// Once twelve pieces exist, the next zero ends the split and the rest of the input is ignored.
std::vector<std::string> SplitOnZero(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] != 0)
            pieces.back().push_back(char(data[i]));
        else if (pieces.size() < pieceLimit)
            pieces.emplace_back();
        else
            break;
    }
    return pieces;
}

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The results are compared with text, not with piece, so whatever the conversion to ShortString
// does to a piece is not blamed on the helpers.
void CheckTextHelpers(const std::string& piece)
{
    ShortString text = piece;
    ShortString upper = UpperCaseText(text);
    if (upper.size() != text.size())
        FuzzFailure("UpperCaseText changed the length");
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // Spelled out by hand to stay independent of the locale: bytes above 127 must come back
        // unchanged.
        char expected = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        if (upper[i] != expected)
            FuzzFailure("UpperCaseText changed more than a..z");
    }
    ShortString marked = MarkOption(text);
    // For example, "-A" must keep its two characters and start with '!'. The empty text is tested
    // first, since it has no character 0 to look at.
    if (marked.size() != text.size() || (!text.empty() && text[0] == '-' && marked[0] != '!'))
        FuzzFailure("MarkOption did not mark a leading '-'");

    PathParts parts = SplitPath(text);
    std::string_view whole = text;
    // The four characters of an extension include its '.', which leaves three after it.
    if (parts.directory.size() > 67 || parts.name.size() > 8 || parts.extension.size() > 4)
        FuzzFailure("SplitPath gave a part longer than its limit");
    // Only a prefix is demanded. The three parts need not join up to the whole path again, because
    // each has a length limit.
    if (!StartsWith(whole, parts.directory.text))
        FuzzFailure("SplitPath gave a directory that does not start the path");
    if (!parts.extension.empty() && parts.extension[0] != '.')
        FuzzFailure("SplitPath gave an extension without its '.'");
    if (parts.name.text.find_first_of("\\:/.") != std::string::npos)
        FuzzFailure("SplitPath gave a name with a separator or '.'");
}

void CheckSort(const std::vector<std::string>& pieces)
{
    std::vector<ShortString> arguments(pieces.begin(), pieces.end());
    // Both bounds are inclusive. There is at least one piece, so the last index is never below 0.
    SortArguments(arguments, 0, int(arguments.size()) - 1);
    std::vector<std::string> sorted, expected;
    for (const ShortString& a : arguments)
        sorted.push_back(a.text);
    // The expected texts also pass through ShortString, so both lists hold pieces converted in the
    // same way and can differ only in order.
    for (const std::string& p : pieces)
        expected.push_back(ShortString(p).text);
    // Texts compare as unsigned bytes, as std::string does.
    std::sort(expected.begin(), expected.end());
    if (sorted != expected)
        FuzzFailure("SortArguments did not sort the arguments");
}

// The three range checks come before the switch and hold for every verdict, so even a command line
// that ends in the usage text must not leave a bad threshold, channel or mask in the session.
void CheckVerdict(ArgumentsVerdict verdict)
{
    const Session& s = session;
    if (s.options.threshold >= 64)
        FuzzFailure("a threshold of 64 or more was accepted");
    if (s.options.channel != 'B' && s.options.channel != 'L' && s.options.channel != 'R')
        FuzzFailure("a channel other than B, L or R was accepted");
    if (s.options.invertMask != 0 && s.options.invertMask != 255)
        FuzzFailure("an invert mask other than 0 or 255");
    // A sound file name goes with a single run, and must be absent both when none was reported and
    // in a batch, which has its recordings and output folder instead.
    switch (verdict) {
    case ArgumentsVerdict::run:
        if (s.options.soundName.empty())
            FuzzFailure("a run without a sound file name");
        break;
    case ArgumentsVerdict::noSoundFile:
        if (!s.options.soundName.empty())
            FuzzFailure("no sound file reported with a sound file name");
        break;
    case ArgumentsVerdict::batch:
        if (s.options.recordings.empty() || s.options.outDirectory.empty() || !s.options.soundName.empty())
            FuzzFailure("a run of many recordings without its folder or recordings, or with a sound file name");
        break;
    // These verdicts ask nothing more of the options. They are listed so that default catches only
    // values outside the known set; a new verdict has to be added here or to a case of its own.
    case ArgumentsVerdict::usage:
    case ArgumentsVerdict::help:
    case ArgumentsVerdict::info:
    case ArgumentsVerdict::version:
    case ArgumentsVerdict::emptySaveName:
    case ArgumentsVerdict::longSaveName:
        break;
    default:
        FuzzFailure("a verdict outside the list");
    }
}

} // namespace

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    EnterFuzzDirectory(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces = SplitOnZero(data, size);
    std::vector<const char*> argv;
    for (const std::string& piece : pieces)
        argv.push_back(piece.c_str());
    // The list ends in a null pointer, as the argv of main does, and the count passed on leaves it
    // out. The pointers lead into pieces, which must stay unchanged while argv is in use.
    argv.push_back(nullptr);

    ResetRun();
    ArgumentsVerdict first = ReadArguments(int(pieces.size()), argv.data(), session.options);
    CheckVerdict(first);
    // The same arguments on a fresh session give the same result: the
    // reader keeps no state of its own.
    Session once = session;
    // The first result was copied just before this, as the reset and the second reading work on
    // the same global session.
    ResetRun();
    ArgumentsVerdict second = ReadArguments(int(pieces.size()), argv.data(), session.options);
    if (first != second || !(once.options.soundName == session.options.soundName) ||
        !(once.options.saveName == session.options.saveName) || !(once.options.logFileName == session.options.logFileName) ||
        once.options.threshold != session.options.threshold || once.options.channel != session.options.channel ||
        once.options.autoMode != session.options.autoMode || once.options.longNames != session.options.longNames ||
        once.options.robust != session.options.robust || once.options.tapOutputName != session.options.tapOutputName ||
        once.options.reportName != session.options.reportName || once.options.htmlName != session.options.htmlName)
        FuzzFailure("the same arguments gave a different result");

    // The launch path and pieces the reader may have rejected are checked too, so the helpers meet
    // arbitrary bytes whatever the verdict was.
    for (const std::string& piece : pieces)
        CheckTextHelpers(piece);
    CheckSort(pieces);
    CheckNothingOutside();
    FinishRun();
    CleanWorkDirectory();
    return 0;
}
