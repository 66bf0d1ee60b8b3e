/*
 * Builds one byte stream of screens and frames, and beside it the text each frame should give; a
 * Python script then replays the stream and the two texts are compared. new_screen() sets the size
 * and character set that later frame() calls use, so it comes before the frames of its screen.
 * frame() extends the expected texts and their names together, so one index serves both in
 * check().
 */
#include "tests/support/pyte_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/cp437.h"
#include "term/ansi_codes.h"
#include "tests/support/screen_compare.h"
#include "tests/support/temp_dir.h"

namespace {

// Low byte first: 300 goes out as 2C 01.
void append_u16(std::string& out, int n) {
    out.push_back(char(n & 0xFF));
    out.push_back(char(n >> 8 & 0xFF));
}

// A cell as pyte_screen.py prints it: code point, ANSI foreground and
// background, bold.  A blank's foreground and bold do not show (but under
// the cursor): there they are '?', which anything matches.
std::string pyte_cell(const ScreenCell& cell, bool under_cursor) {
    char text[16];
    // Nine characters a cell, six for the code point and one each for the rest; first_difference()
    // counts on this to turn an offset into a column.
    std::snprintf(text, sizeof text, "%06x%d%d%d", unsigned(cp437_to_unicode(cell.ch)), ansi_colour(cell.attr & 7),
                  ansi_colour(cell.attr >> 4 & 7), (cell.attr & 8) ? 1 : 0);
    if (cell.ch == ' ' && !under_cursor) text[6] = text[8] = '?';
    return text;
}

bool same_line(const std::string& want, const std::string& got) {
    if (want.size() != got.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
        // Only a '?' in the wanted line is a wildcard.
        if (want[i] != got[i] && want[i] != '?') return false;
    }
    return true;
}

// The first line that differs, both ways, or empty.
std::string first_difference(const std::string& want, const std::string& got) {
    std::istringstream a(want), b(got);
    std::string la, lb;
    int row = 1;
    while (std::getline(a, la)) {
        if (!std::getline(b, lb)) return "missing row " + std::to_string(row);
        if (!same_line(la, lb)) {
            size_t i = 0;
            while (i < la.size() && i < lb.size() && (la[i] == lb[i] || la[i] == '?')) ++i;
            // Offset 20 lies in the third cell: 20 / 9 + 1 gives column 3, and the excerpt starts
            // at 18 and shows two cells.
            return "row " + std::to_string(row) + " column " + std::to_string(i / 9 + 1) + ":\n want " +
                   la.substr(i / 9 * 9, 18) + "\n got  " + lb.substr(i / 9 * 9, 18);
        }
        ++row;
    }
    return {};
}

}  // namespace

void PyteRecording::new_screen(int cols, int rows, Charset charset) {
    cols_ = cols;
    rows_ = rows;
    charset_ = charset;
    // These four bytes stand where a frame has its length; read as one they exceed four billion,
    // so a frame of ordinary size cannot look like a new screen.
    recording_ += std::string(3, char(0xFF));
    recording_.push_back(charset == Charset::Cp437 ? char(0xFE) : char(0xFF));
    append_u16(recording_, cols);
    append_u16(recording_, rows);
}

void PyteRecording::frame(const std::string& bytes, const LocalScreen& screen, uint32_t user_flags,
                          std::string where) {
    uint32_t n = uint32_t(bytes.size());
    for (int i = 0; i < 4; ++i) recording_.push_back(char(n >> (8 * i) & 0xFF));
    recording_ += bytes;
    const int cols = std::min(cols_, LocalScreen::COLS), rows = std::min(rows_, LocalScreen::ROWS);
    // The cursor is counted from 1 on the screen and from 0 here; in a window of 40 columns,
    // column 80 becomes 39.
    const int col = std::min(screen.cursor_column(), cols) - 1;
    const int row = std::min(screen.cursor_row(), rows) - 1;
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            out += pyte_cell(expected_cell(screen.cell0(c, r), charset_, user_flags), c == col && r == row);
        }
        out += "\n";
    }
    out += "outside 0\n";
    // The cursor line stays last, since check() ends a frame's block at it.
    out += "cursor " + std::to_string(col) + " " + std::to_string(row) + "\n";
    expected_.push_back(std::move(out));
    where_.push_back(std::move(where));
}

std::string PyteRecording::check() const {
    TempDir dir;
    write_file(dir / "rec", recording_);
    std::string command = "/usr/bin/python3 " PELORAND_SOURCE_DIR "/tests/support/pyte_screen.py " + dir / "rec" +
                          " > " + dir / "out";
    if (std::system(command.c_str()) != 0) return "failed: " + command;
    std::istringstream lines(read_file(dir / "out"));
    std::vector<std::string> blocks;
    std::string line, block;
    while (std::getline(lines, line)) {
        block += line + "\n";
        if (line.rfind("cursor ", 0) == 0) {
            blocks.push_back(block);
            block.clear();
        }
    }
    // The loop below indexes blocks by expected_, so the counts must agree first.
    if (blocks.size() != expected_.size()) {
        return "pyte printed " + std::to_string(blocks.size()) + " frames of " + std::to_string(expected_.size());
    }
    for (size_t i = 0; i < expected_.size(); ++i) {
        std::string diff = first_difference(expected_[i], blocks[i]);
        if (!diff.empty()) return where_[i] + ": " + diff;
    }
    return {};
}
