// A QR code drawn in the terminal: two modules a character cell with the
// half blocks of code page 437, dark on light in explicit colours (black
// on white) whatever the caller's colours, with a quiet zone of two
// modules, so that a phone's camera reads it off the caller's screen.
#pragma once

#include <string_view>
#include <vector>

// The modules of a QR code for `text` (error correction level L), row by
// row, true for dark; an empty size when it cannot be made.
struct QrModules {
    int size = 0;
    std::vector<bool> dark;
    bool at(int column, int row) const;  // false outside, in the quiet zone
};
QrModules qr_modules(std::string_view text);

inline constexpr int QR_QUIET_MODULES = 2;

// The character cells the code takes, quiet zone included.
int qr_columns(const QrModules& code);
int qr_rows(const QrModules& code);

// Draws the code with its top left corner at (column, row), 1-based, with
// the active host's services; the colour in force is left at 7.
void draw_qr(const QrModules& code, int column, int row);
