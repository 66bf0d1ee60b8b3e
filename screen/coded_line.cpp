#include "screen/coded_line.h"

#include <cstring>

#include "host/host_services.h"

void print_coded_line(int16_t column, int16_t row, const char* text) {
    // The text is read where it stands, so a line of any length is printed
    // whole; a colour code cut short by the end of the text takes only the
    // bytes that are there.
    const size_t length = std::strlen(text);
    size_t i = 0;
    int printed = 0;
    while (i < length) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '~') {
            // "~nnn~": the four bytes after the "~" are the code; its digits
            // make the colour, anything else in it is dropped.
            size_t code_end = i + 5 < length ? i + 5 : length;
            unsigned value = 0;
            for (size_t k = i + 1; k < code_end; ++k) {
                if (text[k] >= '0' && text[k] <= '9') value = value * 10 + unsigned(text[k] - '0');
            }
            host_set_color(uint8_t(value));
            i = code_end;
            if (i >= length) break;
            // The byte after a code is printed as it is, even a "~".
            c = static_cast<unsigned char>(text[i]);
        }
        host_gotoxy(column + printed, row);
        host_print("%c", c);
        ++i;
        ++printed;
    }
}
