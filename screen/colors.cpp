#include "screen/colors.h"

#include <cstring>
#include <string>

#include "screen/text_scan.h"

namespace {

struct ColorName {
    const char* german;
    const char* english;
};

// Searched in this order; the index is the PC colour number.  No name
// begins with another, so a part matches one row at most.
constexpr ColorName COLOR_NAMES[16] = {
    {"SCHWARZ", "BLACK"},          {"BLAU", "BLUE"},
    {"GRUEN", "GREEN"},            {"TUERKIS", "CYAN"},
    {"ROT", "RED"},                {"VIOLETT", "MAGENTA"},
    {"BRAUN", "BROWN"},            {"HELLGRAU", "LIGHTGRAY"},
    {"DUNKELGRAU", "DARKGRAY"},    {"HELLBLAU", "LIGHTBLUE"},
    {"HELLGRUEN", "LIGHTGREEN"},   {"HELLTUERKIS", "LIGHTCYAN"},
    {"HELLROT", "LIGHTRED"},       {"HELLVIOLETT", "LIGHTMAGENTA"},
    {"GELB", "YELLOW"},            {"WEISS", "WHITE"},
};

bool begins_with(const std::string& part, const char* name) {
    return starts_with_nocase(part.c_str(), name, std::strlen(name));
}

// Index of the first row among the first `rows` whose German or English
// name the part begins with; 0 when none does.
uint8_t color_index(const std::string& part, int rows) {
    for (int i = 0; i < rows; ++i) {
        if (begins_with(part, COLOR_NAMES[i].german) || begins_with(part, COLOR_NAMES[i].english))
            return uint8_t(i);
    }
    return 0;
}

}  // namespace

uint8_t parse_color(const char* text) {
    if (int32_t number = read_decimal(text); number != 0) return uint8_t(number);

    // foreground-background-blink; spaces are dropped so "HELL ROT" reads
    // as HELLROT.  The whole text is walked, however long it is.
    std::string parts[3];
    int part = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        if (*p == '-' && part < 2) {
            ++part;
            continue;
        }
        parts[part].push_back(*p);
    }

    uint8_t foreground = color_index(parts[0], 16);
    uint8_t background = color_index(parts[1], 8);
    if (begins_with(parts[2], "BLINK")) foreground = uint8_t(foreground + 128);
    return uint8_t(background * 16 + foreground);
}
