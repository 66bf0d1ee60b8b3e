// DOOR32.SYS: 1 line type (0 local, 1 serial, 2 telnet socket), 2 the
// socket's number, 3 speed, 4 the host's name and version, 5 the caller's
// record number, 6 real name, 7 alias, 8 security level, 9 minutes left,
// 10 emulation (0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP), 11 node.
#include <algorithm>

#include "host/cp437.h"
#include "lines/door/drop_file_lines.h"

void read_door32_sys(const DropLines& lines, DropFile& drop) {
    long type = lines.required_number(1, "the line type, 0 to 2");
    if (type < 0 || type > 2) lines.fail(1, "line type " + std::to_string(type) + ", not 0 to 2");
    drop.line_type = DropLineType(type);
    if (drop.line_type == DropLineType::Socket) {
        // -1 is what one host writes when it has no socket to hand over; the
        // run then falls back to standard input and output.
        long socket = lines.required_number(2, "the socket's number");
        if (socket < -1 || socket > 65535) {
            lines.fail(2, "socket number " + std::to_string(socket) + " out of range");
        }
        drop.socket = int(socket);
    }
    drop.baud = uint32_t(std::clamp(lines.number(3).value_or(0), 0L, 10'000'000L));
    drop.host_software = cp437_to_utf8(lines.text(4));
    drop.record_number = uint32_t(std::clamp(lines.number(5).value_or(0), 0L, 0x7FFFFFFFL));
    drop.real_name = lines.text(6);
    drop.alias = lines.text(7);
    if (drop.real_name.empty() && drop.alias.empty()) {
        lines.fail(lines.count() < 6 ? 6 : 7, "no name: lines 6 and 7 are both empty");
    }
    if (drop.alias.empty()) drop.alias = drop.real_name;
    if (drop.real_name.empty()) drop.real_name = drop.alias;
    if (std::optional<long> level = lines.number(8)) {
        drop.level = uint16_t(std::clamp(*level, 0L, 65535L));
    }
    drop.minutes_left = int(std::clamp(lines.required_number(9, "minutes left"), 0L, 65534L));
    long emulation = lines.number(10).value_or(1);
    drop.emulation = emulation == 0   ? DropEmulation::Ascii
                     : emulation == 2 ? DropEmulation::Avatar
                                      : DropEmulation::Ansi;
    drop.node = int(std::clamp(lines.number(11).value_or(0), 0L, 65535L));
}
