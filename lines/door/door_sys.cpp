// DOOR.SYS, the lines a door run uses: 1 the port (COM0: local), 2 speed,
// 4 node, 10 name, 11 calling from, 12 and 13 the phones, 15 security
// level, 19 minutes left, 20 GR/NG/7E (RIP), 21 screen length, 25 expiry,
// 26 record number; in the 52-line form also 32 birth date, 36 alias and
// 39 ANSI in NG mode.  Line 14 is the caller's password and is never
// looked at.
#include <algorithm>
#include <cctype>

#include "lines/door/drop_file_lines.h"

namespace {

// "COM1:", "COM1", "1"; COM0 (or 0) is a local run.
bool local_port(const DropLines& lines) {
    std::string port = lines.text(1);
    std::string digits;
    for (char c : port) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return !digits.empty() && digits.find_first_not_of('0') == std::string::npos;
}

// "City, ST": the state is what follows the last comma; a line without
// one is the city alone.
void split_place(const std::string& from, DropFile& drop) {
    size_t comma = from.rfind(',');
    auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        size_t first = s.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : s.substr(first);
    };
    if (comma == std::string::npos) {
        drop.city = trim(from);
        return;
    }
    drop.city = trim(from.substr(0, comma));
    drop.state = trim(from.substr(comma + 1));
}

}  // namespace

void read_door_sys(const DropLines& lines, DropFile& drop) {
    drop.line_type = local_port(lines) ? DropLineType::Local : DropLineType::Serial;
    drop.baud = uint32_t(std::clamp(lines.number(2).value_or(0), 0L, 10'000'000L));
    drop.node = int(std::clamp(lines.number(4).value_or(0), 0L, 65535L));
    drop.real_name = lines.text(10);
    if (drop.real_name.empty()) {
        lines.fail(10, lines.count() < 10 ? "missing (the caller's name)" : "no name");
    }
    split_place(lines.text(11), drop);
    drop.voice_phone = lines.text(12);
    drop.data_phone = lines.text(13);
    if (std::optional<long> level = lines.number(15)) {
        drop.level = uint16_t(std::clamp(*level, 0L, 65535L));
    }
    drop.minutes_left = int(std::clamp(lines.required_number(19, "minutes left"), 0L, 65534L));
    drop.screen_length = uint16_t(std::clamp(lines.number(21).value_or(0), 0L, 255L));
    drop.expiration = lines.date(25);
    drop.record_number = uint32_t(std::clamp(lines.number(26).value_or(0), 0L, 0x7FFFFFFFL));
    bool long_form = lines.count() >= 32;
    if (long_form) {
        drop.birth_date = lines.date(32);
        drop.alias = lines.text(36);
    }
    if (drop.alias.empty()) drop.alias = drop.real_name;
    std::string graphics;
    for (char c : lines.text(20)) graphics += char(std::toupper(static_cast<unsigned char>(c)));
    if (graphics == "NG" || graphics == "7E") {
        drop.emulation = long_form && lines.yes(39).value_or(false) ? DropEmulation::Ansi
                                                                     : DropEmulation::Ascii;
    } else {
        drop.emulation = DropEmulation::Ansi;  // GR, RIP, or nothing said
    }
}
