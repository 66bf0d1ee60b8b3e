/*
 * Loads a drop file, settles which of the two layouts it has and fills a DropFile through that
 * layout's reader. read_drop_file only fetches the bytes, up to a limit, and hands them to
 * parse_drop_file, which wipes them whether the reader returns or throws. DropLines holds views
 * into those bytes, so the wipe has to wait until the reader is done. describe_drop_file works
 * from the finished DropFile alone.
 */
#include "lines/door/drop_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/cp437.h"
#include "lines/door/drop_file_lines.h"
#include "system/password_hash.h"

namespace {

// A drop file is a few hundred bytes; anything far larger is no drop file,
// and is not read into memory whole.
constexpr size_t MOST_BYTES = 64 * 1024;

// The cast matters for code page 437 bytes: where char is signed they are negative, and tolower is
// undefined for those.
std::string lower(std::string_view text) {
    std::string out;
    for (char c : text) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

DropKind kind_of(const std::string& path, const DropLines& lines) {
    std::string name = lower(base_name(path));
    if (name == "door32.sys") return DropKind::Door32;
    if (name == "door.sys") return DropKind::DoorSys;
    // Some hosts let the sysop name the file: the count tells, since no
    // DOOR.SYS stops before its line 19 and no DOOR32.SYS goes past 11.
    if (lines.count() >= 19) return DropKind::DoorSys;
    // count() leaves out blank lines at the end, so an 11-line file whose last two are blank
    // counts 9 and still passes. With under 9 lines, or 12 to 18, only the name can settle the
    // kind.
    if (lines.count() >= 9 && lines.count() <= 11) return DropKind::Door32;
    throw DropFileError(path + ": neither DOOR32.SYS nor DOOR.SYS (" +
                        std::to_string(lines.count()) + " lines)");
}

std::string date_text(const RecordDate& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", int(d.month), int(d.day), int(d.year));
    return text;
}

const char* emulation_name(DropEmulation e) {
    switch (e) {
        case DropEmulation::Ascii: return "ASCII";
        case DropEmulation::Avatar: return "AVATAR";
        // Left to the return below, which also answers for a value outside the enumeration.
        case DropEmulation::Ansi: break;
    }
    return "ANSI";
}

}  // namespace

DropFile read_drop_file(const std::string& path, DropCharset charset) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DropFileError(path + ": cannot be read (" + std::strerror(errno) + ")");
    // One byte more than the limit is asked for: a file of exactly 65536 bytes is taken, and a
    // longer one gives itself away by filling the buffer.
    std::string bytes(MOST_BYTES + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // A file shorter than the buffer ends the read early; gcount() tells how much came, and the
    // zero bytes behind it are cut off.
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > MOST_BYTES) {
        wipe(bytes);
        throw DropFileError(path + ": over " + std::to_string(MOST_BYTES / 1024) +
                            " KiB, no drop file");
    }
    // Moved, not copied, so that the wipe in parse_drop_file reaches the very buffer filled here.
    return parse_drop_file(path, std::move(bytes), charset);
}

DropFile parse_drop_file(const std::string& path, std::string bytes, DropCharset charset) {
    DropFile drop;
    drop.path = path;
    try {
        DropLines lines(path, bytes, charset);
        drop.kind = kind_of(path, lines);
        drop.lines = lines.count();
        if (drop.kind == DropKind::Door32) {
            read_door32_sys(lines, drop);
        } else {
            read_door_sys(lines, drop);
        }
    } catch (...) {
        wipe(bytes);
        throw;
    }
    // DOOR.SYS line 14 was in these bytes.
    wipe(bytes);
    return drop;
}

std::string describe_drop_file(const DropFile& d) {
    std::ostringstream out;
    out << "file: " << d.path << "\n";
    out << "kind: " << (d.kind == DropKind::Door32 ? "DOOR32.SYS" : "DOOR.SYS") << " ("
        << d.lines << " lines)\n";
    const char* line = d.line_type == DropLineType::Socket   ? "socket"
                       : d.line_type == DropLineType::Serial ? "standard input and output"
                                                              : "local (this terminal)";
    out << "line: " << line;
    if (d.line_type == DropLineType::Socket) {
        out << " " << d.socket;
        if (d.socket < 0) out << " (none given: standard input and output)";
    }
    out << "\n";
    // Already UTF-8, unlike the names below; converting it again would garble characters outside
    // ASCII.
    if (!d.host_software.empty()) out << "host: " << d.host_software << "\n";
    out << "record number: ";
    if (d.record_number == 0) {
        out << "none (the profile is keyed by the name)\n";
    } else {
        out << d.record_number << "\n";
    }
    out << "name: " << cp437_to_utf8(d.real_name) << "\n";
    out << "alias: " << cp437_to_utf8(d.alias) << "\n";
    // The test is whether the file gave a level, so a level of 0 shows as "0" and not as "-".
    out << "level: " << (d.level ? std::to_string(*d.level) : std::string("-")) << "\n";
    out << "minutes left: " << d.minutes_left << "\n";
    out << "emulation: " << emulation_name(d.emulation) << " (used only when the probe gets no "
        << "answer)\n";
    out << "node: " << (d.node == 0 ? std::string("-") : std::to_string(d.node)) << "\n";
    if (d.kind == DropKind::DoorSys) {
        out << "city: " << cp437_to_utf8(d.city) << "\n";
        out << "state: " << cp437_to_utf8(d.state) << "\n";
        out << "voice phone: " << cp437_to_utf8(d.voice_phone) << "\n";
        out << "data phone: " << cp437_to_utf8(d.data_phone) << "\n";
        out << "expiration: " << (d.expiration ? date_text(*d.expiration) : "-") << "\n";
        out << "birth date: " << (d.birth_date ? date_text(*d.birth_date) : "-") << "\n";
        if (d.screen_length != 0) out << "screen length: " << d.screen_length << "\n";
    }
    return out.str();
}
