/*
 * Plays a byte stream onto a grid of cells, through a state machine that keeps its place between
 * calls, so a code may be split anywhere across feed calls. Each byte either joins a code under
 * way or goes to ground, which turns UTF-8 into cell bytes for glyph to draw; finished codes go to
 * csi or avatar. They all work on the same cursor, attribute, insert flag and held wrap. Input
 * that makes no sense is noted as a fault and decoding goes on.
 */
#include "term/terminal_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host/cp437.h"

namespace {

// Swaps bits 0 and 2, since ANSI counts red as 1 and blue as 4 while PC attributes have them the
// other way round: 1 becomes 4, 3 becomes 6.
int pc_colour(int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

std::string hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

}  // namespace

std::string describe(const DecoderMode& mode) {
    return std::to_string(mode.cols) + "x" + std::to_string(mode.rows) +
           (mode.wrap == DecoderWrap::Immediate ? " immediate" : " deferred") +
           (mode.erase == DecoderErase::InColour ? " colour" : " black");
}

TerminalDecoder::TerminalDecoder(bool utf8, DecoderMode mode)
    : utf8_(utf8), setup_(mode), cells_(size_t(mode.cols * mode.rows), ScreenCell{' ', 7}) {}

ScreenCell TerminalDecoder::erased() const {
    return ScreenCell{' ', setup_.erase == DecoderErase::InColour ? attr_ : uint8_t(7)};
}

void TerminalDecoder::resize(int cols, int rows) {
    std::vector<ScreenCell> cells(size_t(cols * rows), ScreenCell{' ', 7});
    for (int r = 0; r < rows && r < setup_.rows; ++r) {
        // at still indexes with the old setup_.cols, so the copying must finish before cells_ and
        // setup_ change.
        for (int c = 0; c < cols && c < setup_.cols; ++c) cells[size_t(r * cols + c)] = at(c, r);
    }
    cells_.swap(cells);
    setup_.cols = cols;
    setup_.rows = rows;
    col_ = clamp(col_, 0, cols - 1);
    row_ = clamp(row_, 0, rows - 1);
    cancel_wrap();
}

void TerminalDecoder::fault(std::string what) {
    if (faults.size() < 20) faults.push_back(std::move(what));
}

void TerminalDecoder::feed(std::string_view bytes) {
    for (char c : bytes) byte(uint8_t(c));
}

void TerminalDecoder::byte(uint8_t b) {
    switch (mode_) {
        case Mode::Ground:
            ground(b);
            return;
        case Mode::Esc:
            if (b == '[') {
                mode_ = Mode::Csi;
                csi_.clear();
            } else {
                fault("ESC " + hex(b));
                mode_ = Mode::Ground;
            }
            return;
        case Mode::Csi:
            // Collects parameter bytes; whatever byte ends them is taken as the final one, even a
            // control. At the 33rd byte the code is given up and the rest of it is read as
            // ordinary text.
            if ((b >= '0' && b <= '9') || b == ';' || b == '?' || b == '=') {
                csi_.push_back(char(b));
                if (csi_.size() > 32) {
                    fault("CSI too long");
                    mode_ = Mode::Ground;
                }
            } else {
                mode_ = Mode::Ground;
                csi(char(b));
            }
            return;
        case Mode::AvatarLead:
            avatar_command_ = b;
            params_.clear();
            pattern_length_ = 0;
            if (avatar_param_count(b) == 0) {
                mode_ = Mode::Ground;
                avatar(b, params_);
            } else if (avatar_param_count(b) < 0) {
                fault("^V " + hex(b));
                mode_ = Mode::Ground;
            } else {
                mode_ = Mode::AvatarParams;
            }
            return;
        case Mode::AvatarParams:
            params_.push_back(b);
            if (avatar_command_ == 0x19 && params_.size() == 1) pattern_length_ = b;
            if (int(params_.size()) == avatar_param_count(avatar_command_)) {
                mode_ = Mode::Ground;
                avatar(avatar_command_, params_);
            }
            return;
        case Mode::Repeat:
            params_.push_back(b);
            if (params_.size() == 2) {
                mode_ = Mode::Ground;
                codes_seen.insert("^Y");
                if (utf8_ && params_[0] >= 0x80) fault("^Y with a byte past ASCII in UTF-8");
                // Drawn through glyph rather than ground, so a control value shows as its cell:
                // 25, 'A', 3 draws AAA, and a count of 0 draws nothing.
                for (int i = 0; i < params_[1]; ++i) glyph(params_[0]);
            }
            return;
    }
}

void TerminalDecoder::ground(uint8_t b) {
    // In UTF-8, plain ASCII takes the short way only when no sequence is under way; otherwise it
    // joins the pending bytes and is judged with them.
    if (!utf8_ || (pending_utf8_.empty() && b < 0x80)) {
        control_or_glyph(b);
        return;
    }
    pending_utf8_.push_back(char(b));
    char32_t cp = 0;
    int n = decode_utf8(pending_utf8_, &cp);
    if (n == 0) return;
    if (n < 0) {
        fault("malformed UTF-8");
        pending_utf8_.clear();
        return;
    }
    pending_utf8_.clear();
    auto byte = unicode_to_cp437(cp);
    if (!byte) {
        fault("no cell shows U+" + std::to_string(unsigned(cp)));
        return;
    }
    // Goes straight to glyph, since a character can map to a cell byte below 32, which
    // control_or_glyph would take as a command.
    glyph(*byte);
}

void TerminalDecoder::control_or_glyph(uint8_t b) {
    switch (b) {
        case 7:
            codes_seen.insert("BEL");
            return;
        case 8:
            cancel_wrap();
            if (col_ > 0) --col_;
            return;
        case 10:
            cancel_wrap();
            line_feed();
            return;
        case 12:
            // AVT/0: clear the screen and set the colour to 3.
            codes_seen.insert("^L");
            cancel_wrap();
            // Set before the fill because erased reads it: the blanks get colour 3 with InColour
            // and stay at 7 with InBlack.
            attr_ = 3;
            std::fill(cells_.begin(), cells_.end(), erased());
            col_ = 0;
            row_ = 0;
            insert_ = false;
            return;
        case 13:
            cancel_wrap();
            col_ = 0;
            return;
        case 22:
            mode_ = Mode::AvatarLead;
            return;
        case 25:
            mode_ = Mode::Repeat;
            params_.clear();
            return;
        case 27:
            mode_ = Mode::Esc;
            return;
        default:
            break;
    }
    if (utf8_ && (b < 32 || b == 127)) {
        // In UTF-8 these cells go out as their glyphs.
        fault("control byte " + hex(b) + " in UTF-8");
        return;
    }
    glyph(b);
}

void TerminalDecoder::glyph(uint8_t ch) {
    // A wrap held back at the last column happens now, before insert mode shifts cells, so both
    // the shift and the character land on the new row.
    if (wrap_pending_) {
        wrap_pending_ = false;
        col_ = 0;
        line_feed();
    }
    if (insert_) {
        // Runs from right to left so that each cell is read before it is overwritten; the last
        // cell of the row is lost.
        for (int c = setup_.cols - 1; c > col_; --c) at(c, row_) = at(c - 1, row_);
    }
    at(col_, row_) = ScreenCell{ch, attr_};
    // At 80 columns the edge is column 79. Deferred leaves the cursor there with the wrap noted;
    // Immediate moves it on at once, so writing the bottom right cell scrolls the window. With
    // autowrap_ off the cursor stays and the next character overwrites the cell.
    if (col_ + 1 < setup_.cols) {
        ++col_;
    } else if (autowrap_) {
        if (setup_.wrap == DecoderWrap::Deferred) {
            wrap_pending_ = true;
        } else {
            col_ = 0;
            line_feed();
        }
    }
}

void TerminalDecoder::line_feed() {
    if (row_ + 1 < setup_.rows) {
        ++row_;
    } else {
        ++scrolls;
        scroll_up(0, 0, setup_.rows - 1, setup_.cols - 1, 1);
    }
}

void TerminalDecoder::scroll_up(int top, int left, int bottom, int right, int lines) {
    for (int n = 0; n < lines; ++n) {
        // Rows move from the top down, each read before it is overwritten; a count above the
        // area's height just leaves it blank.
        for (int r = top; r < bottom; ++r) {
            for (int c = left; c <= right; ++c) at(c, r) = at(c, r + 1);
        }
        for (int c = left; c <= right; ++c) at(c, bottom) = erased();
    }
}

void TerminalDecoder::scroll_down(int top, int left, int bottom, int right, int lines) {
    for (int n = 0; n < lines; ++n) {
        // The order is reversed here, since copying from the top would smear the first row over
        // the whole area.
        for (int r = bottom; r > top; --r) {
            for (int c = left; c <= right; ++c) at(c, r) = at(c, r - 1);
        }
        for (int c = left; c <= right; ++c) at(c, top) = erased();
    }
}

void TerminalDecoder::csi(char final) {
    bool is_private = !csi_.empty() && (csi_[0] == '?' || csi_[0] == '=');
    std::vector<int> params;
    {
        std::string body = is_private ? csi_.substr(1) : csi_;
        size_t start = 0;
        // Splits at semicolons and keeps empty fields as -1: "5;;3" gives 5, -1, 3, and no text at
        // all gives a single -1.
        for (;;) {
            size_t semi = body.find(';', start);
            std::string part = body.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            params.push_back(part.empty() ? -1 : std::atoi(part.c_str()));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
    }
    // A missing, empty or zero parameter takes the default, so CSI 0;5H goes to the first row and
    // CSI 0A moves up by one.
    auto param = [&](size_t i, int def) { return i < params.size() && params[i] > 0 ? params[i] : def; };
    const int cols = setup_.cols, rows = setup_.rows;
    // A colour change between the last column and the next character must not lose the held wrap.
    if (final != 'm') cancel_wrap();
    if (is_private) {
        if (params.size() == 1 && params[0] == 7 && (final == 'h' || final == 'l')) {
            autowrap_ = final == 'h';
            codes_seen.insert(std::string("CSI ?7") + final);
        } else {
            fault("CSI " + csi_ + final);
        }
        return;
    }
    switch (final) {
        case 'H':
        case 'f':
            codes_seen.insert("CSI H");
            // Clamped in 1-based terms and then made 0-based: on 80 x 25, CSI 99;200H ends at row
            // 24, column 79.
            row_ = clamp(param(0, 1), 1, rows) - 1;
            col_ = clamp(param(1, 1), 1, cols) - 1;
            return;
        case 'A':
            codes_seen.insert("CSI A");
            row_ = clamp(row_ - param(0, 1), 0, rows - 1);
            return;
        case 'B':
            codes_seen.insert("CSI B");
            row_ = clamp(row_ + param(0, 1), 0, rows - 1);
            return;
        case 'C':
            codes_seen.insert("CSI C");
            col_ = clamp(col_ + param(0, 1), 0, cols - 1);
            return;
        case 'D':
            codes_seen.insert("CSI D");
            col_ = clamp(col_ - param(0, 1), 0, cols - 1);
            return;
        case 'J':
            if (param(0, 0) == 2) {
                codes_seen.insert("CSI 2J");
                // ANSI.SYS homes the cursor as well.
                std::fill(cells_.begin(), cells_.end(), erased());
                col_ = 0;
                row_ = 0;
            } else {
                fault("CSI " + csi_ + "J");
            }
            return;
        case 'K':
            if (param(0, 0) == 0) {
                codes_seen.insert("CSI K");
                for (int c = col_; c < cols; ++c) at(c, row_) = erased();
            } else {
                fault("CSI " + csi_ + "K");
            }
            return;
        case 'm':
            // Applied in order, each on top of the last: 0;1;31;44 takes the attribute through
            // 0x07, 0x0F, 0x0C and 0x1C, because a colour replaces just its own three bits and
            // leaves bright and blink alone.
            for (int p : params) {
                // CSI m without parameters arrives as -1 and resets like 0.
                if (p <= 0) {
                    codes_seen.insert("SGR 0");
                    attr_ = 7;
                } else if (p == 1) {
                    codes_seen.insert("SGR 1");
                    attr_ |= 0x08;
                } else if (p == 5) {
                    codes_seen.insert("SGR 5");
                    attr_ |= 0x80;
                } else if (p >= 30 && p <= 37) {
                    codes_seen.insert("SGR 3x");
                    attr_ = uint8_t((attr_ & ~7) | pc_colour(p - 30));
                } else if (p >= 40 && p <= 47) {
                    codes_seen.insert("SGR 4x");
                    attr_ = uint8_t((attr_ & ~0x70) | pc_colour(p - 40) << 4);
                } else {
                    fault("SGR " + std::to_string(p));
                }
            }
            return;
        default:
            fault("CSI " + csi_ + final);
            return;
    }
}

int TerminalDecoder::avatar_param_count(uint8_t command) const {
    switch (command) {
        case 0x01: return 1;                 // ^V^A attr
        case 0x02: case 0x03: case 0x04:     // blink, up, down
        case 0x05: case 0x06: case 0x07:     // left, right, clear to end of line
            return 0;
        case 0x08: return 2;                 // ^V^H row col
        case 0x09: return 0;                 // ^V^I insert on
        case 0x0A: case 0x0B: return 5;      // scroll area up/down
        case 0x0C: return 3;                 // clear area: attr lines cols
        case 0x0D: return 4;                 // fill area: attr ch lines cols
        case 0x0E: return 0;                 // delete character
        case 0x19:                           // ^V^Y n pattern count
            // One until n has arrived, then n itself, the pattern and the count: n = 3 makes 5.
            // Testing params_ as well keeps an n of 0 from looking like one not yet read; it then
            // needs 2.
            return pattern_length_ == 0 && params_.empty() ? 1 : int(2 + pattern_length_);
        default: return -1;
    }
}

void TerminalDecoder::avatar(uint8_t command, const std::vector<uint8_t>& p) {
    static const char* names = "@ABCDEFGHIJKLMNOPQRSTUVWXY";
    codes_seen.insert(std::string("^V^") + (command < 26 ? names[command] : '?'));
    if (command != 0x19) insert_ = false;
    // Colour and blink leave a held wrap standing, and ^V^Y leaves it for the text it draws to act
    // on.
    if (command != 0x01 && command != 0x02 && command != 0x19) cancel_wrap();
    const int cols = setup_.cols, rows = setup_.rows;
    switch (command) {
        case 0x01:
            attr_ = p[0];
            return;
        case 0x02:
            attr_ |= 0x80;
            return;
        case 0x03:
            if (row_ > 0) --row_;
            return;
        case 0x04:
            if (row_ + 1 < rows) ++row_;
            return;
        case 0x05:
            if (col_ > 0) --col_;
            return;
        case 0x06:
            if (col_ + 1 < cols) ++col_;
            return;
        case 0x07:
            for (int c = col_; c < cols; ++c) at(c, row_) = erased();
            return;
        case 0x08:
            row_ = clamp(p[0], 1, rows) - 1;
            col_ = clamp(p[1], 1, cols) - 1;
            return;
        case 0x09:
            insert_ = true;
            return;
        case 0x0A:
        case 0x0B: {
            // p[0] is the number of lines; the corners follow, 1-based, as top, left, bottom,
            // right. Each is clamped to the window, and an area turned inside out is ignored.
            int top = clamp(p[1], 1, rows) - 1, left = clamp(p[2], 1, cols) - 1;
            int bottom = clamp(p[3], 1, rows) - 1, right = clamp(p[4], 1, cols) - 1;
            if (top > bottom || left > right) return;
            if (command == 0x0A) {
                scroll_up(top, left, bottom, right, p[0]);
            } else {
                scroll_down(top, left, bottom, right, p[0]);
            }
            return;
        }
        case 0x0C:
        case 0x0D: {
            attr_ = p[0];
            uint8_t ch = command == 0x0C ? ' ' : p[1];
            int lines = command == 0x0C ? p[1] : p[2];
            int width = command == 0x0C ? p[2] : p[3];
            // Both bounds are inclusive, so lines = 4 and width = 9 cover 5 rows of 10 columns
            // from the cursor, cut off at the window's edge. The cells take attr_ itself rather
            // than erased(), so the colour holds with InBlack too, and the cursor stays put.
            for (int r = row_; r <= row_ + lines && r < rows; ++r) {
                for (int c = col_; c <= col_ + width && c < cols; ++c) at(c, r) = ScreenCell{ch, attr_};
            }
            return;
        }
        case 0x0E:
            for (int c = col_; c + 1 < cols; ++c) at(c, row_) = at(c + 1, row_);
            at(cols - 1, row_) = erased();
            return;
        case 0x19: {
            // ^V^Y n pattern count: the pattern goes out as text.
            std::string pattern(p.begin() + 1, p.end() - 1);
            // Copied out before the replay, since p refers to params_, which ground clears when
            // the pattern holds a ^Y.
            int count = p.back();
            bool saved = insert_;
            for (int i = 0; i < count; ++i) {
                for (char c : pattern) ground(uint8_t(c));
            }
            insert_ = saved;
            return;
        }
        default:
            return;
    }
}

std::string TerminalDecoder::dump() const {
    std::string out;
    for (int r = 0; r < setup_.rows; ++r) {
        for (int c = 0; c < setup_.cols; ++c) out += cp437_to_utf8(std::string(1, char(cell0(c, r).ch)));
        out += '\n';
    }
    // Counted from 1 and column first, unlike the 0-based col() and row().
    out += "cursor " + std::to_string(col_ + 1) + "," + std::to_string(row_ + 1) + "\n";
    return out;
}
