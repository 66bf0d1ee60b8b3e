// The drop file a host writes for a door: DOOR32.SYS (11 lines) or
// DOOR.SYS (52 lines, or the older 31), read into what a door run uses.
//
// Hosts write these files with every fault a plain text file can have:
// CR LF or LF alone, blanks after a value, code page 437 bytes in names,
// lines missing at the end, a number where a word belongs.  The reader
// takes all of that and refuses only a file it cannot use, with the file
// and the line at fault in one line.  DOOR.SYS line 14 is the caller's
// password in the clear: it is skipped unread, its bytes wiped from the
// reader's buffer, and nothing of it leaves the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/records.h"

// A drop file that cannot be used; what() is the one line that says so:
// "FILE line N: why" (or "FILE: why" for the file as a whole).
class DropFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class DropKind : uint8_t { Door32, DoorSys };

// How the host hands over the caller: DOOR32.SYS line 1; DOOR.SYS COM0:
// is local, any other port a line on standard input and output.
enum class DropLineType : uint8_t { Local = 0, Serial = 1, Socket = 2 };

// The emulation the host reports (the probe's fallback only: hosts report
// ANSI whatever the caller has).
enum class DropEmulation : uint8_t { Ascii, Ansi, Avatar };

// How the host wrote the names.
enum class DropCharset : uint8_t { Cp437, Utf8 };

struct DropFile {
    DropKind kind = DropKind::Door32;
    std::string path;
    int lines = 0;  // lines the file holds
    DropLineType line_type = DropLineType::Local;
    int socket = -1;  // DOOR32.SYS line 2 with line type 2; -1: none given
    uint32_t baud = 0;
    std::string host_software;  // DOOR32.SYS line 4, UTF-8: for the log only
    uint32_t record_number = 0;  // 0: the host gave none
    // Texts in code page 437, as the records keep them.
    std::string real_name;
    std::string alias;
    std::optional<uint16_t> level;
    int minutes_left = 0;
    DropEmulation emulation = DropEmulation::Ansi;
    int node = 0;  // 0: the host gave none
    // DOOR.SYS alone.
    std::string city;
    std::string state;  // the part of line 11 after its last comma
    std::string voice_phone;
    std::string data_phone;
    std::optional<RecordDate> expiration;
    std::optional<RecordDate> birth_date;
    uint16_t screen_length = 0;  // 0: not given
};

// The kind by the file's name (DOOR32.SYS or DOOR.SYS, in any case),
// else by its line count; throws DropFileError when neither tells.
// Reads the file at `path`.
DropFile read_drop_file(const std::string& path, DropCharset charset = DropCharset::Cp437);

// The same for a file's bytes already read, `path` naming it in messages.
DropFile parse_drop_file(const std::string& path, std::string bytes, DropCharset charset);

// What a run would use, one "key: value" a line, for `door --check`.
std::string describe_drop_file(const DropFile& drop);
