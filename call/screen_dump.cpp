#include "call/screen_dump.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "host/cp437.h"

namespace {

// A row as the dump has always spelt it, the library's ASCII escapes (the
// cells' glyphs lie in the Basic Multilingual Plane and none is a control
// character) written as \uXXXX in capitals, a quote and a backslash too.
std::string row_text(const LocalScreen& screen, int r) {
    std::string utf8;
    for (int c = 1; c <= LocalScreen::COLS; ++c) {
        append_utf8(utf8, cp437_to_unicode(screen.cell(c, r).ch));
    }
    std::string ascii =
        nlohmann::json(utf8).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string out;
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (ascii[i] != '\\' || i + 1 >= ascii.size()) {
            out += ascii[i];
            continue;
        }
        char e = ascii[++i];
        if (e == 'u' && i + 4 < ascii.size()) {
            out += "\\u";
            for (int k = 1; k <= 4; ++k) {
                out += char(std::toupper(static_cast<unsigned char>(ascii[i + k])));
            }
            i += 4;
        } else if (e == '"' || e == '\\') {
            out += e == '"' ? "\\u0022" : "\\u005C";
        } else {
            out += '\\';
            out += e;
        }
    }
    return out;
}

}  // namespace

std::string screen_dump_line(const LocalScreen& screen, uint64_t offset) {
    std::string rows, attrs;
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        std::vector<int> colours;
        for (int c = 1; c <= LocalScreen::COLS; ++c) colours.push_back(screen.cell(c, r).attr);
        rows += (r > 1 ? ", " : "") + row_text(screen, r);
        // The colours of a row packed, as the dump has always had them.
        attrs += (r > 1 ? ", " : "") + nlohmann::json(colours).dump();
    }
    return "{\"offset\": " + nlohmann::json(offset).dump() + ", \"rows\": [" + rows +
           "], \"attrs\": [" + attrs + "], \"cursor\": " +
           json_line(nlohmann::json::array({screen.cursor_column(), screen.cursor_row()})) + "}\n";
}

void ScreenDump::record(const LocalScreen& screen, size_t bytes_sent) {
    offset_ += bytes_sent;
    std::ofstream(path_, std::ios::app) << screen_dump_line(screen, offset_);
}

std::unique_ptr<ScreenRecorder> screen_dump_from_environment(uint64_t offset) {
    const char* path = std::getenv("PELORAND_SCREEN_DUMP");
    if (path == nullptr || *path == '\0') return nullptr;
    return std::make_unique<ScreenDump>(path, offset);
}
