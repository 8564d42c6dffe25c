// platform/host_keys.cpp
// Turns the bytes a terminal sends for a key into PC key codes: plain
// characters as themselves (code page 437 for UTF-8 input), Enter as 13,
// Backspace as 8, and the keys that send escape sequences as 0 followed by
// their PC scan code.
#include "platform/host.h"

#include "platform/code_page.h"

namespace {

constexpr int scanF1 = 59, scanHome = 71, scanUp = 72, scanPageUp = 73, scanLeft = 75,
              scanRight = 77, scanEnd = 79, scanDown = 80, scanPageDown = 81, scanInsert = 82,
              scanDelete = 83, scanF11 = 133, scanF12 = 134;

// The final letter of ESC [ letter or ESC O letter.
int ScanOfLetter(uint8_t letter)
{
    switch (letter) {
    case 'A': return scanUp;
    case 'B': return scanDown;
    case 'C': return scanRight;
    case 'D': return scanLeft;
    case 'H': return scanHome;
    case 'F': return scanEnd;
    case 'P': return scanF1;
    case 'Q': return scanF1 + 1;
    case 'R': return scanF1 + 2;
    case 'S': return scanF1 + 3;
    case 'Z': return 15;                          // Shift-Tab
    default: return 0;
    }
}

// The number of ESC [ number ~.
int ScanOfNumber(int number)
{
    switch (number) {
    case 1: case 7: return scanHome;
    case 2: return scanInsert;
    case 3: return scanDelete;
    case 4: case 8: return scanEnd;
    case 5: return scanPageUp;
    case 6: return scanPageDown;
    case 11: case 12: case 13: case 14: case 15: return scanF1 + number - 11;
    case 17: case 18: case 19: case 20: case 21: return scanF1 + 5 + number - 17;
    case 23: return scanF11;
    case 24: return scanF12;
    default: return 0;
    }
}

size_t Extended(int scan, int keys[2], int& keyCount, size_t used)
{
    keyCount = 0;
    if (scan) {
        keys[0] = 0;
        keys[1] = scan;
        keyCount = 2;
    }
    return used;
}

size_t Single(int key, int keys[2], int& keyCount, size_t used)
{
    keys[0] = key;
    keyCount = 1;
    return used;
}

// ESC [ parameters final: the parameters are digits and ';' (a modifier
// such as ";5" for Ctrl is ignored), the final byte is 40h..7Eh.
size_t ControlSequence(const uint8_t* bytes, size_t length, bool final, int keys[2], int& keyCount)
{
    size_t at = 2;
    if (at < length && bytes[at] == '[') {        // the Linux console's F1..F5: ESC [ [ A..E
        if (at + 1 >= length)
            return final ? Single(27, keys, keyCount, 1) : 0;
        uint8_t letter = bytes[at + 1];
        return Extended(letter >= 'A' && letter <= 'E' ? scanF1 + letter - 'A' : 0, keys, keyCount, 4);
    }
    int number = 0;                               // the first parameter
    bool inFirst = true;
    for (; at < length; at++) {
        uint8_t b = bytes[at];
        if (b >= '0' && b <= '9') {
            if (inFirst && number < 1000)
                number = number * 10 + (b - '0');
        } else if (b >= 0x20 && b <= 0x3F) {
            inFirst = false;                      // ';', further parameters, intermediates
        } else {
            break;
        }
    }
    if (at >= length)                             // no final byte yet
        return final ? Single(27, keys, keyCount, 1) : 0;
    uint8_t last = bytes[at];
    if (last < 0x40 || last > 0x7E)               // not a sequence: Esc, then the rest as keys
        return Single(27, keys, keyCount, 1);
    if (last == '~')
        return Extended(ScanOfNumber(number), keys, keyCount, at + 1);
    return Extended(ScanOfLetter(last), keys, keyCount, at + 1);
}

} // namespace

size_t DecodeKey(const uint8_t* bytes, size_t length, bool final, int keys[2], int& keyCount)
{
    keyCount = 0;
    if (length == 0)
        return 0;
    uint8_t lead = bytes[0];
    if (lead == 27) {
        if (length == 1)
            return final ? Single(27, keys, keyCount, 1) : 0;
        if (bytes[1] == '[')
            return ControlSequence(bytes, length, final, keys, keyCount);
        if (bytes[1] == 'O') {
            if (length == 2)
                return final ? Single(27, keys, keyCount, 1) : 0;
            return Extended(ScanOfLetter(bytes[2]), keys, keyCount, 3);
        }
        return Single(27, keys, keyCount, 1);     // Esc, then the next byte as its own key
    }
    if (lead == 13 || lead == 10)
        return Single(13, keys, keyCount, 1);
    if (lead == 127 || lead == 8)
        return Single(8, keys, keyCount, 1);
    if (lead == 0)
        return 1;                                 // Ctrl-Space: it would read as an extended key
    if (lead < 0x80)
        return Single(lead, keys, keyCount, 1);

    uint32_t code = 0;
    size_t size = DecodeUtf8(bytes, length, code);
    if (size == 0)
        return 1;                                 // a stray byte
    if (size > length)
        return final ? 1 : 0;                     // the rest of the sequence may follow
    int character = Cp437OfUnicode(code);
    if (character < 0)
        return size;                              // no such character in code page 437
    return Single(character, keys, keyCount, size);
}
