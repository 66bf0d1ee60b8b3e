#include "call/screen_dump.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "host/cp437.h"

std::string screen_dump_line(const LocalScreen& screen, uint64_t offset) {
    std::string out = "{\"offset\": " + std::to_string(offset) + ", \"rows\": [";
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        out += r > 1 ? ", \"" : "\"";
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            char32_t g = cp437_to_unicode(screen.cell(c, r).ch);
            if (g == 0) g = ' ';
            if (g >= 32 && g < 127 && g != '"' && g != '\\') {
                out += char(g);
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(g));
                out += buf;
            }
        }
        out += "\"";
    }
    out += "], \"attrs\": [";
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        out += r > 1 ? ", [" : "[";
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            if (c > 1) out += ",";
            out += std::to_string(screen.cell(c, r).attr);
        }
        out += "]";
    }
    out += "], \"cursor\": [" + std::to_string(screen.cursor_column()) + ", " +
           std::to_string(screen.cursor_row()) + "]}\n";
    return out;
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
