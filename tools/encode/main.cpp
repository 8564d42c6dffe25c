// encode/main.cpp
// orvenda-encode: writes a cassette recording (WAV, raw 8-bit or a tape
// image) of one or more .PRG files in the fast-save format that orvenda
// reads back.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encode/encode.h"
#include "encode/flac_writer.h"
#include "encode/tap_writer.h"
#include "encode/wav_writer.h"

namespace {

// Turns a command line into encoder settings and two lists of program files, loads each file into
// a tape program, has the encode library build the output in memory and writes it out as the last
// step. Control runs in that order in main: parse, test the settings, load left then right
// programs, pick one of three encoders by the kind of output, write. Errors travel as strings,
// where an empty one means success, and main turns the first non-empty one into exit code 2.
// Parsing also decides the output kind from the output name, so the later steps rely on it having
// finished.
constexpr const char* usageText =
    "usage: orvenda-encode [options] OUT PROG.PRG [PROG2.PRG ...] [--right PROG.PRG ...]\n"
    "\n"
    "Writes a cassette recording of the programs, one after the other, to OUT:\n"
    "a WAV file, a FLAC file when OUT ends in .flac, a TAP tape image (the length\n"
    "of every pulse, as emulators load it) when OUT ends in .tap (in any case),\n"
    "or headerless unsigned 8-bit mono samples when OUT ends in none of these.\n"
    "A program's name is its file name without directory and extension,\n"
    "upper-cased and cut to 16 characters. Options may stand anywhere and take\n"
    "their value as the next argument or after '=' (--rate=48000).\n"
    "\n"
    "Programs:\n"
    "  --name NAME          name of the next program (PETSCII text, cut to 16)\n"
    "  --nameless           the next program's name is 16 spaces\n"
    "  --right              the programs after this go on the right channel (implies --stereo)\n"
    "  --left               the programs after this go on the left channel again\n"
    "  --rom                the programs after this are in the C64's own (ROM) tape\n"
    "                       format: a header block and a data block, each twice\n"
    "  --fast               the programs after this are in the fast-save format again\n"
    "  --rom-type 1|3|4|5   ROM header type of the next program (default 1 for a\n"
    "                       program at $0801, else 3; 4 writes a data file, 5 an\n"
    "                       end-of-tape header)\n"
    "  --rom-flip BCOPY:N   in the next ROM program, invert a data bit of payload\n"
    "                       byte N of block B (h header, d data) in copy 1 or 2\n"
    "                       (d1:10; the checksum is byte N = size); repeatable\n"
    "  --rom-lose BCOPY:N   the same, but the byte's bits cannot be read at all\n"
    "\n"
    "Format:\n"
    "  --rate HZ            sample rate, 8000..384000 (default 44100)\n"
    "  --bits 8|16          bits per sample (default 8)\n"
    "  --stereo             two channels; without --right both carry the same signal\n"
    "  --raw                headerless unsigned 8-bit mono output, whatever OUT is called\n"
    "\n"
    "Tape image (OUT ending in .tap):\n"
    "  --tap-version 0|1|2  image version (default 1); a silence is one long pulse:\n"
    "                       in version 0 a 0 byte, in 1 a 0 and its length in 3\n"
    "                       bytes, version 2 stores every pulse as two half waves\n"
    "  --ntsc               NTSC clock (1022730 Hz) instead of PAL (985248 Hz)\n"
    "  The sound format and signal options do not apply to an image.\n"
    "\n"
    "Signal (levels are 8-bit steps, centre 128):\n"
    "  --amplitude LEVELS   peak distance from the centre, 1..127 (default 100)\n"
    "  --dc-offset LEVELS   shift of the centre, -127..127 (default 0)\n"
    "  --invert             mirror the signal (opposite polarity)\n"
    "  --noise LEVELS       peak of uniform additive noise, 0..64 (default 0)\n"
    "  --seed N             seed of the noise, 0..2^64-1 (default 1)\n"
    "  --shape sine|square  cycle shape: sine or softened square (default sine)\n"
    "  --min-step LEVELS    smallest change between samples inside a cycle, 1..16\n"
    "                       (default 2, so a slope threshold of 1 sees every turn)\n"
    "\n"
    "Tape layout:\n"
    "  --zero-us US         length of a 0 bit's cycle, microseconds (default 227)\n"
    "  --one-us US          length of a 1 bit's cycle, microseconds (default 317)\n"
    "  --pilot BYTES        pilot before each header block (default 256)\n"
    "  --data-pilot BYTES   pilot before each data block (default 16)\n"
    "  --trailer BYTES      pilot after each data block (default 16)\n"
    "  --pilot-byte VALUE   the byte repeated in pilots, 0..255 (default 2)\n"
    "  --header-length N    header bytes after the type byte, 21..65535 (default 192)\n"
    "  --lead MS            silence before the first program (default 100)\n"
    "  --gap MS             silence between programs (default 500)\n"
    "  --tail MS            silence after the last program (default 0)\n"
    "  --rom-leader N       short pulses before a ROM header (default 27136)\n"
    "  --rom-data-leader N  short pulses before a ROM data block (default 6656)\n"
    "  --rom-speed FACTOR   ROM pulses this much faster (1.05: 5 % short), 0.5..2\n"
    "  --rom-jitter UNITS   each ROM pulse moved by up to this many TAP units, 0..8\n"
    "\n"
    "  --help               show this text\n"
    "\n"
    "Errors print one line on standard error and exit with code 2; OUT is then\n"
    "left as it was.\n";

// One .PRG argument together with the options that applied to it when it was met. ParseArguments
// fills it by position in a braced list, so the order of the fields must match that list.
struct ProgramFile {
    std::string path;
    // Unset makes LoadProgram derive the name from the path. A value that is set but empty still
    // counts as a given name.
    std::optional<std::string> name;   // given by --name or --nameless
    bool rom = false;
    // 0 means that no --rom-type was given. LoadProgram uses this to notice a ROM option on a
    // program in the fast format.
    uint8_t romType = 0;
    std::vector<encode::RomFault> romFaults;
};

// "d1:10" or "h2:0": block, copy and payload byte.
bool ParseRomFault(const std::string& text, bool lose, encode::RomFault& fault)
{
    // The length test comes first so that the three index accesses stay in range. The shortest
    // valid text has 4 characters, such as "d1:0".
    if (text.size() < 4 || (text[0] != 'h' && text[0] != 'd') || (text[1] != '1' && text[1] != '2') || text[2] != ':')
        return false;
    long long n = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data() + 3, end, n);
    // All text after the colon must be digits: "d1:1x" stops before the end and is refused. The
    // upper bound 65535 is also the largest checksum index possible, since LoadProgram accepts at
    // most 65535 data bytes.
    if (ec != std::errc() || ptr != end || n < 0 || n > 65535)
        return false;
    // The fault is written only once the whole text has proved valid, so a refused text leaves it
    // unchanged. Its flip mask keeps the default 0x01, so --rom-flip inverts the lowest bit of the
    // byte.
    fault.header = text[0] == 'h';
    fault.copy = text[1] - '0';
    fault.byteIndex = size_t(n);
    fault.lose = lose;
    return true;
}

// Everything the command line decides. The settings start from the defaults of EncodeSettings, and
// an option overwrites just its own field.
struct Options {
    encode::EncodeSettings settings;
    std::string output;
    bool flac = false;                 // OUT ends in .flac
    std::vector<ProgramFile> left;
    std::vector<ProgramFile> right;
    // Set when parsing stopped early at a help option. The other fields may then be incomplete,
    // even the output name, so main tests this before using them.
    bool help = false;
    bool tapImage = false;             // OUT ends in .tap
    encode::TapSettings tap;
};

// Accepts the text only if all of it is one whole number within lo..hi; empty text fails. `value`
// may be changed even when the result is false: "12x" stores 12 and returns false, so callers must
// test the result first.
bool ParseInteger(std::string_view text, long long lo, long long hi, long long& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= lo && value <= hi;
}

bool ParseNumber(std::string_view text, double lo, double hi, double& value)
{
    std::string copy(text);
    // With empty text strtod consumes nothing, so its end pointer would equal the end of the
    // string and the text would pass as 0.
    if (copy.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so a leftover error from an earlier call
    // would reject a good number.
    errno = 0;
    value = std::strtod(copy.c_str(), &end);
    // A "nan" that strtod accepts fails both comparisons and is refused, and so is "inf", because
    // the upper bounds are finite.
    return errno == 0 && end == copy.c_str() + copy.size() && value >= lo && value <= hi;
}

// Compares without regard to case by lowering the end of the path only, so `extension` must be
// passed in lower case. "GAME.TAP" matches ".tap".
bool EndsWith(const std::string& path, const char* extension)
{
    size_t length = strlen(extension);
    if (path.size() < length)
        return false;
    std::string tail = path.substr(path.size() - length);
    for (char& c : tail)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == extension;
}

std::string NameFromPath(const std::string& path)
{
    // The directory is cut off first so that a dot in a directory name cannot be taken for the
    // extension: "my.dir/game" gives "game".
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // Only the last extension goes, so "game.v2.prg" becomes "game.v2". A dot at the very start is
    // kept, or a file called ".prg" would end up with no name.
    if (dot != std::string::npos && dot > 0)
        base.resize(dot);
    return base;
}

// Parses the command line into `options`; returns an error message or "".
std::string ParseArguments(int argc, char** argv, Options& options)
{
    encode::EncodeSettings& s = options.settings;
    // The pending values apply to the next program alone and are cleared once it is stored. `rom`
    // and `toRight`, in contrast, hold for all following programs until --fast or --left switches
    // them back.
    std::optional<std::string> pendingName;
    bool rom = false;
    uint8_t pendingType = 0;
    std::vector<encode::RomFault> pendingFaults;
    bool toRight = false;
    bool rawGiven = false;
    bool outputGiven = false;
    bool tapOptionGiven = false;

    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Arguments without two leading dashes are file names, except -h and other single-dash
        // words. A lone "-" is too short to be an option and counts as a file name. A negative
        // value such as the -5 in "--dc-offset -5" does not get here, because its option has
        // already consumed it.
        if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
            if (arg.size() > 1 && arg[0] == '-' && arg != "-h")
                return "unknown option " + arg;
            if (arg == "-h") {
                options.help = true;
                return "";
            }
            // The first file name is the output, wherever it stands among the options; the ones
            // after it are programs.
            if (!outputGiven) {
                options.output = arg;
                outputGiven = true;
                continue;
            }
            (toRight ? options.right : options.left).push_back({arg, pendingName, rom, pendingType, pendingFaults});
            // Without this reset the next program would inherit the name, header type and faults
            // of this one.
            pendingName.reset();
            pendingType = 0;
            pendingFaults.clear();
            continue;
        }

        std::string name = arg;
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so a value may contain more of them: "--name=A=B" gives
        // the name "A=B". "--name=" gives an empty value and does not take the next argument.
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Fetches the option's value from after '=' or from the next argument. In the second case
        // it advances the loop's own `i`, so it must be called once per option, and the loop then
        // skips the value even if that looks like an option.
        auto takesValue = [&](std::string& value) -> bool {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            return true;
        };
        // False when a value was attached with '='. "--stereo=1" then falls through to the list
        // further down that reports "takes no value", so a new flag has to be added there as well,
        // or this form is reported as an unknown option.
        auto flag = [&]() { return !inlineValue; };

        std::string value;
        long long n = 0;
        double d = 0;
        if (name == "--help") {
            // Ends parsing at once: mistakes before this point have already been reported, and
            // whatever follows is not looked at.
            options.help = true;
            return "";
        } else if (name == "--stereo" && flag()) {
            s.channels = 2;
        } else if (name == "--invert" && flag()) {
            s.invert = true;
        } else if (name == "--raw" && flag()) {
            // Only remembered here, because whether the output is raw also depends on its name,
            // which may come later on the command line.
            rawGiven = true;
        } else if (name == "--right" && flag()) {
            toRight = true;
            s.channels = 2;
        } else if (name == "--left" && flag()) {
            toRight = false;
        } else if (name == "--nameless" && flag()) {
            // Sixteen spaces rather than an unset name, which would make LoadProgram fall back to
            // the file name.
            pendingName = std::string(encode::nameLength, ' ');
        } else if (name == "--rom" && flag()) {
            rom = true;
        } else if (name == "--fast" && flag()) {
            rom = false;
        } else if (name == "--rom-type") {
            if (!takesValue(value))
                return "option --rom-type needs a value";
            // Type 2 lies inside the range but marks the data blocks of a data file, not a header,
            // so it is excluded separately.
            if (!ParseInteger(value, 1, 5, n) || n == 2)
                return "--rom-type " + value + ": expected 1, 3, 4 or 5";
            pendingType = uint8_t(n);
        } else if (name == "--rom-flip" || name == "--rom-lose") {
            if (!takesValue(value))
                return "option " + name + " needs a value";
            encode::RomFault fault;
            if (!ParseRomFault(value, name == "--rom-lose", fault))
                return name + " " + value + ": expected h or d, copy 1 or 2, ':' and a byte number (d1:10)";
            // Faults add up, so several bytes of the same program can be damaged by repeating the
            // options.
            pendingFaults.push_back(fault);
        } else if (name == "--ntsc" && flag()) {
            options.tap.ntsc = true;
            tapOptionGiven = true;
        } else if (name == "--stereo" || name == "--invert" || name == "--raw" || name == "--right" ||
                   name == "--left" || name == "--nameless" || name == "--ntsc" || name == "--rom" ||
                   name == "--fast") {
            return "option " + name + " takes no value";
        } else if (name == "--name") {
            if (!takesValue(value))
                return "option --name needs a value";
            // A typed name with unsupported characters is refused, while a name taken from a file
            // name is not tested and gets '?' in their place through PetsciiName.
            if (!encode::IsPetsciiText(value))
                return "--name " + value + ": only letters, digits, space and ASCII 32..95 are allowed";
            pendingName = value;
        } else if (name == "--tap-version") {
            if (!takesValue(value))
                return "option --tap-version needs a value";
            if (!ParseInteger(value, 0, 2, n))
                return "--tap-version " + value + ": expected 0, 1 or 2";
            options.tap.version = int(n);
            tapOptionGiven = true;
        } else if (name == "--shape") {
            if (!takesValue(value))
                return "option --shape needs a value";
            if (value == "sine")
                s.shape = encode::Shape::sine;
            else if (value == "square")
                s.shape = encode::Shape::softSquare;
            else
                return "--shape " + value + ": expected sine or square";
        } else if (name == "--seed") {
            if (!takesValue(value))
                return "option --seed needs a value";
            // Parsed on its own because ParseInteger works on signed numbers and would stop at
            // 2^63-1, half the range of the seed. Reading into an unsigned type also refuses a
            // minus sign.
            unsigned long long seed = 0;
            const char* end = value.data() + value.size();
            auto [ptr, ec] = std::from_chars(value.data(), end, seed);
            if (ec != std::errc() || ptr != end)
                return "--seed " + value + ": expected a whole number 0..18446744073709551615";
            s.noiseSeed = seed;
        } else {
            // The remaining options differ only in name, range and target, so two tables drive
            // them. They are built anew for each such option because they hold pointers to the
            // settings and to a local variable.
            struct IntegerOption {
                const char* name;
                long long lo, hi;
                int* target;
            };
            struct NumberOption {
                const char* name;
                double lo, hi;
                double* target;
            };
            // The tables write through int pointers, but the setting is a uint8_t. This copy takes
            // the value and is stored back after the loops; for any other option the old value is
            // stored back unchanged.
            int pilotByte = s.pilotByte;
            const IntegerOption integers[] = {
                {"--rate", 8000, 384000, &s.sampleRate},
                {"--bits", 8, 16, &s.bitsPerSample},
                {"--pilot", 0, 1000000, &s.pilotBytes},
                {"--data-pilot", 0, 1000000, &s.dataPilotBytes},
                {"--trailer", 0, 1000000, &s.trailerBytes},
                {"--pilot-byte", 0, 255, &pilotByte},
                {"--min-step", 1, 16, &s.minStep},
                {"--header-length", encode::headerFieldBytes, 65535, &s.headerLength},
                {"--rom-leader", 0, 1000000, &s.romHeaderLeader},
                {"--rom-data-leader", 0, 1000000, &s.romDataLeader},
            };
            const NumberOption numbers[] = {
                {"--amplitude", 1, 127, &s.amplitude}, {"--dc-offset", -127, 127, &s.dcOffset},
                {"--noise", 0, 64, &s.noise},          {"--zero-us", 1, 100000, &s.zeroMicros},
                {"--one-us", 1, 100000, &s.oneMicros}, {"--lead", 0, 600000, &s.leadMs},
                {"--gap", 0, 600000, &s.gapMs},        {"--tail", 0, 600000, &s.tailMs},
                {"--rom-speed", 0.5, 2, &s.romSpeed},  {"--rom-jitter", 0, 8, &s.romJitterUnits},
            };
            bool known = false;
            for (const IntegerOption& o : integers) {
                if (name != o.name)
                    continue;
                known = true;
                if (!takesValue(value))
                    return "option " + name + " needs a value";
                // The table gives --bits the range 8..16, which would also let 9 to 15 through, so
                // the two valid values are tested here in addition.
                if (!ParseInteger(value, o.lo, o.hi, n) || (name == "--bits" && n != 8 && n != 16))
                    return name + " " + value + ": expected a whole number " +
                           (name == "--bits" ? std::string("8 or 16")
                                             : std::to_string(o.lo) + ".." + std::to_string(o.hi));
                *o.target = int(n);
            }
            for (const NumberOption& o : numbers) {
                if (name != o.name)
                    continue;
                known = true;
                if (!takesValue(value))
                    return "option " + name + " needs a value";
                if (!ParseNumber(value, o.lo, o.hi, d)) {
                    char range[64];
                    // %g leaves out trailing zeros, so the range reads "0.5..2"; to_string would
                    // print six decimals for each bound.
                    std::snprintf(range, sizeof range, "%g..%g", o.lo, o.hi);
                    return name + " " + value + ": expected a number " + range;
                }
                *o.target = d;
            }
            if (!known)
                return "unknown option " + name;
            // Nothing is lost in the cast, since the table limits the value to 0..255.
            s.pilotByte = uint8_t(pilotByte);
        }
    }
    if (!outputGiven)
        return "no output file given (see --help)";
    if (options.left.empty() && options.right.empty())
        return "no .PRG file given (see --help)";
    // A name still pending here came after the last program. It is reported rather than dropped,
    // because the user probably meant it for a file that is missing.
    if (pendingName)
        return "--name or --nameless is not followed by a program";
    // 0 can stand for "not given" because the parser does not accept it as a header type.
    if (pendingType != 0 || !pendingFaults.empty())
        return "--rom-type, --rom-flip or --rom-lose is not followed by a program";
    // The checks that involve the output name wait until the loop is done, since options may stand
    // before or after it.
    options.tapImage = EndsWith(options.output, ".tap");
    if (options.tapImage && rawGiven)
        return "--raw writes samples, but " + options.output + " names a tape image (.tap)";
    if (options.tapImage && !options.right.empty())
        return "a tape image has one track: --right needs a sound output";
    if (tapOptionGiven && !options.tapImage)
        return "--tap-version and --ntsc need an output name ending in .tap";
    // --raw wins over the name, so "--raw out.flac" writes plain samples and not a FLAC file.
    options.flac = !rawGiven && EndsWith(options.output, ".flac");
    // A name without a known sound extension, such as "out.bin", also means raw samples. A .tap
    // name is caught by this test too, which is why the branch below clears the flag again.
    s.raw = rawGiven || (!EndsWith(options.output, ".wav") && !options.flac);
    if (options.tapImage) {
        // The image is built from the cycles alone; the sound format does not matter.
        s.raw = false;
        // A --stereo given for a tape image is dropped here without an error.
        s.channels = 1;
    }
    return "";
}

// Reads one file and applies the choices made for it on the command line. `program` is assigned
// only after the bytes have passed the size and address checks.
std::string LoadProgram(const ProgramFile& file, encode::TapeProgram& program)
{
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    if (!f)
        return "cannot read " + file.path + ": " + std::strerror(errno);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Stops an oversized file from being read into memory whole. Beyond 65538 bytes, which is
        // 2 address bytes and 65536 of data, the address check below fails for every load address.
        if (bytes.size() > 65538)
            break;
    }
    // The error state must be read before fclose, after which the stream may no longer be used. A
    // read error ends the loop just as the end of the file does, so only this tells them apart.
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed)
        return "cannot read " + file.path;
    std::optional<encode::TapeProgram> parsed = encode::ProgramFromPrg(bytes);
    if (!parsed)
        return file.path + ": too short for a .PRG file (" + std::to_string(bytes.size()) +
               " bytes, at least 2 needed)";
    // The end address, one past the last byte, has to fit in 16 bits. A program at $0801 (2049)
    // may have up to 63486 bytes, because 2049 + 63486 = 65535. The sum is formed in size_t and
    // does not wrap at 16 bits.
    if (parsed->loadAddress + parsed->data.size() > 0xFFFF)
        return file.path + ": the data runs past address $FFFF";
    program = std::move(*parsed);
    // The name must be set after the move above, which replaces the whole program including its
    // name.
    program.name = encode::PetsciiName(file.name ? *file.name : NameFromPath(file.path));
    if (file.rom) {
        program.format = encode::TapeFormat::rom;
        program.romType = file.romType;
        program.romFaults = file.romFaults;
    } else if (file.romType != 0 || !file.romFaults.empty()) {
        // ROM options on a fast program are an error rather than being ignored. The format counts
        // as it stood when the program was met, so "--rom-type 3 --rom A.PRG" is accepted.
        return file.path + ": --rom-type, --rom-flip and --rom-lose need --rom before the program";
    }
    return "";
}

// Prints the message with the program's name in front and returns the exit code, so that main can
// report and leave in one statement.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "orvenda-encode: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error = ParseArguments(argc, argv, options);
    if (!error.empty())
        return Fail(error);
    if (options.help) {
        std::fputs(usageText, stdout);
        return 0;
    }
    // The parser has bounded each option on its own; this judges the settings together, before any
    // program file is opened.
    error = encode::CheckSettings(options.settings);
    if (!error.empty())
        return Fail(error);

    std::vector<encode::TapeProgram> left, right;
    // The pairs hold pointers, so although each pair is copied for the loop, the programs are
    // appended to the real vectors. They keep their command line order, which is their order on
    // tape.
    for (auto [files, programs] : {std::pair{&options.left, &left}, std::pair{&options.right, &right}}) {
        for (const ProgramFile& file : *files) {
            encode::TapeProgram program;
            error = LoadProgram(file, program);
            if (!error.empty())
                return Fail(error);
            programs->push_back(std::move(program));
        }
    }

    // A null pointer and an empty list differ: with null a second channel repeats the left signal.
    // If only --right programs are given, the left list is empty and that channel is padded with
    // silence.
    const std::vector<encode::TapeProgram>* rightPrograms = options.right.empty() ? nullptr : &right;
    std::vector<uint8_t> bytes;
    if (options.tapImage) {
        // Only the left programs go in; the parser has already refused a tape image with programs
        // on the right.
        bytes = encode::EncodeTapImage(left, options.settings, options.tap);
    } else if (options.flac) {
        const encode::EncodeSettings& s = options.settings;
        bytes = encode::FlacBytes(encode::RecordingPcm(left, rightPrograms, s), s.sampleRate, s.channels,
                                  s.bitsPerSample, error);
        // An empty result is how FlacBytes reports failure, with the reason in `error`.
        if (bytes.empty())
            return Fail(error);
    } else {
        bytes = encode::EncodeRecording(left, rightPrograms, options.settings);
    }
    // The output is first touched here, when all its bytes are ready, so a failure in any earlier
    // step leaves an existing file alone.
    if (!encode::WriteFileAtomic(options.output, bytes, error))
        return Fail(error);
    return 0;
}
