/*
 * Appends the ANSI bytes for each output call to one growing string and compares nothing with
 * earlier calls, so a repeated colour or position costs its full sequence again.
 */
#include "bench/naive_encoder.h"

#include <string>

#include "term/ansi_codes.h"

void NaiveEncoder::print(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto b = uint8_t(bytes[i]);
        switch (b) {
            case 7: case 8: case 13:
                out_.push_back(char(b));
                break;
            case 10:
                out_ += "\r\n";
                break;
            case 12:
                out_ += "\x1b[2J\x1b[H";
                break;
            default:
                append_glyph(out_, b, charset_);
                break;
        }
    }
}

void NaiveEncoder::gotoxy(int column, int row) {
    // Positions outside 80 x 25 move to the nearest edge, and ANSI takes the row first: gotoxy(0,
    // 30) becomes ESC[25;1H.
    column = column < 1 ? 1 : column > 80 ? 80 : column;
    row = row < 1 ? 1 : row > 25 ? 25 : row;
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void NaiveEncoder::set_color(uint8_t attribute) { out_ += ansi_full_sgr(attribute); }

void NaiveEncoder::clear_eol() { out_ += "\x1b[K"; }
