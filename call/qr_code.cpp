/*
 * Turns a text into a grid of dark and light modules with libqrencode and prints the grid as
 * half-block characters. qr_modules() builds the grid, qr_columns() and qr_rows() give its size on
 * the screen, and draw_qr() relies on at() being false outside the grid for the light border.
 */
#include "call/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

#include "host/host_services.h"

namespace {

constexpr uint8_t DARK_ON_LIGHT = 0x70;  // black on white
constexpr char UPPER_HALF = char(0xDF);
constexpr char LOWER_HALF = char(0xDC);
constexpr char FULL_BLOCK = char(0xDB);

}  // namespace

bool QrModules::at(int column, int row) const {
    if (column < 0 || row < 0 || column >= size || row >= size) return false;
    return dark[size_t(row) * size_t(size) + size_t(column)];
}

QrModules qr_modules(std::string_view text) {
    QrModules code;
    std::string copy(text);
    // Version 0 lets the library pick the smallest symbol that fits.
    std::unique_ptr<QRcode, void (*)(QRcode*)> made(
        QRcode_encodeString8bit(copy.c_str(), 0, QR_ECLEVEL_L), QRcode_free);
    if (!made) return code;
    code.size = made->width;
    code.dark.resize(size_t(code.size) * size_t(code.size));
    // Only the lowest bit of a libqrencode byte tells dark from light.
    for (size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (made->data[i] & 1) != 0;
    return code;
}

int qr_columns(const QrModules& code) { return code.size + 2 * QR_QUIET_MODULES; }
// Rounded up for an odd height: 25 modules make 29 columns and 15 rows, the last lower half
// staying light.
int qr_rows(const QrModules& code) { return (qr_columns(code) + 1) / 2; }

void draw_qr(const QrModules& code, int column, int row) {
    host_set_color(DARK_ON_LIGHT);
    int width = qr_columns(code);
    for (int r = 0; r < qr_rows(code); ++r) {
        std::string cells;
        for (int c = 0; c < width; ++c) {
            int x = c - QR_QUIET_MODULES;
            // Row 0 covers y -2 and -1, both border; row 1 covers 0 and 1.
            int y = 2 * r - QR_QUIET_MODULES;
            bool top = code.at(x, y);
            bool bottom = code.at(x, y + 1);
            cells += top && bottom ? FULL_BLOCK : top ? UPPER_HALF : bottom ? LOWER_HALF : ' ';
        }
        host_gotoxy(column, row + r);
        host_print("%s", cells.c_str());
    }
    host_set_color(7);
}
