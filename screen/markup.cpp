#include "screen/markup.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_services.h"
#include "screen/colors.h"
#include "screen/cursor.h"
#include "screen/macros.h"
#include "screen/text_scan.h"

namespace {

constexpr unsigned char FORM_FEED_LEAD = 0xFC;
constexpr unsigned char MENU_NINE_LEAD = 0xFD;

// The host takes int coordinates; a relative move far off the screen is
// clamped by the host, but its sum must not overflow on the way there.
int clamp_to_int(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int(v);
}

// The counting loop is the pause: there is no time base.  The count is read
// again on every pass, as the pause has always done; a negative count does
// not pause.
void busy_pause(const char* count_text) {
    volatile uint32_t counter = 0;
    if (read_decimal(count_text) < 0) return;
    while (uint32_t(read_decimal(count_text)) > counter) counter = counter + 1;
}

class MarkupPrinter {
public:
    MarkupPrinter(const char* text, uint8_t highlighted)
        : text_(reinterpret_cast<const unsigned char*>(text)), highlighted_(highlighted) {}

    void run() {
        // The index is a size_t: a text of any length is printed whole and
        // no escape can wrap it back to an earlier byte.
        while (text_[i_] != 0) {
            unsigned char c = text_[i_];
            switch (c) {
                case '$': case '%': case '@': case '^': case '_': case '~':
                    delimited(c);
                    break;
                case '&':
                    relative_move();
                    break;
                case '*':
                    doubled_or('*', [] { draw_block_cursor(); });
                    break;
                case FORM_FEED_LEAD:
                    doubled_or(FORM_FEED_LEAD, [] { host_print("\f"); });
                    break;
                case MENU_NINE_LEAD:
                    doubled_or(MENU_NINE_LEAD, [] { host_menu_function(9, ""); });
                    break;
                default:
                    host_putc(c);
                    ++i_;
            }
        }
    }

private:
    // Copies bytes from i_ into `field` until one of the stop bytes (or the
    // NUL); returns the byte that ended the field.
    unsigned char collect(std::string& field, unsigned char close, bool comma_ends) {
        field.clear();
        while (true) {
            unsigned char c = text_[i_];
            if (c == 0 || c == close || (comma_ends && c == ',')) return c;
            field.push_back(char(c));
            ++i_;
        }
    }

    // A lead byte that acts on its own: doubled it prints itself, alone it
    // acts and leaves the next byte to be read as usual.
    template <typename Action>
    void doubled_or(unsigned char lead, Action action) {
        if (text_[i_ + 1] == lead) {
            host_putc(lead);
            i_ += 2;
        } else {
            action();
            ++i_;
        }
    }

    void delimited(unsigned char lead) {
        bool two_fields = lead == '%' || lead == '@';
        size_t restart = ++i_;
        unsigned char end = collect(first_, lead, two_fields);
        if (end == lead && i_ == restart) {
            host_putc(lead);
            ++i_;
            return;
        }
        if (end == 0) {  // never closed: the lead byte is dropped
            i_ = restart;
            return;
        }
        bool has_second = end == ',';
        if (has_second) {
            restart = ++i_;
            if (collect(second_, lead, false) == 0) {
                i_ = restart;
                return;
            }
        }
        ++i_;  // past the closing byte
        act(lead, has_second);
    }

    void act(unsigned char lead, bool has_second) {
        switch (lead) {
            case '%':
                if (has_second) {
                    position(read_decimal(first_.c_str()), read_decimal(second_.c_str()));
                } else {
                    host_putc('%');
                }
                break;
            case '@':
                host_set_color(parse_color(has_second && highlighted_ != 0 ? second_.c_str()
                                                                           : first_.c_str()));
                break;
            case '^':
                expand_macro(first_.data());
                break;
            case '_':
                busy_pause(first_.c_str());
                break;
            case '~':
                host_text_function(skip_blanks(first_.c_str()), "");
                break;
            case '$':
                host_menu_function(60, first_.c_str());
                break;
            default:
                break;
        }
    }

    static void position(int32_t x, int32_t y) {
        if (x != 0 && y != 0) {
            host_gotoxy(x, y);
        } else if (x != 0) {
            host_gotoxy(x, cursor_row());
        } else {
            host_gotoxy(cursor_column(), y);
        }
    }

    void relative_move() {
        ++i_;
        unsigned char c = text_[i_];
        if (c == 0) return;
        if (c == '&') {
            host_putc('&');
            ++i_;
            return;
        }
        unsigned char letter = c >= 'a' && c <= 'z' ? c - 32 : c;
        if (letter != 'D' && letter != 'U' && letter != 'L' && letter != 'R') return;
        size_t restart = ++i_;
        if (collect(first_, '&', false) == 0) {
            i_ = restart;
            return;
        }
        ++i_;
        int64_t n = read_decimal(first_.c_str());
        int64_t cx = cursor_column();
        int64_t cy = cursor_row();
        switch (letter) {
            case 'D': cy += n; break;
            case 'U': cy -= n; break;
            case 'L': cx -= n; break;
            default: cx += n; break;
        }
        host_gotoxy(clamp_to_int(cx), clamp_to_int(cy));
    }

    const unsigned char* text_;
    uint8_t highlighted_;
    size_t i_ = 0;
    std::string first_;
    std::string second_;
};

}  // namespace

void print_markup(const char* text, uint8_t highlighted) {
    MarkupPrinter(text, highlighted).run();
}
