/*
 * Sends a host's screen calls to one process-wide LocalScreen, which the caller registers with
 * use_local_screen and still owns. Printed text takes a longer path: print formats it, putc
 * narrows it to a byte, and both go through output, which feeds the hook before the screen. With
 * no screen registered, drawing calls do nothing, the hook stays silent and cell reads give 0.
 */
#include "term/screen_services.h"

#include <cstdio>

namespace {

LocalScreen* g_screen = nullptr;
PrintedHook g_printed = nullptr;

// Formats into a buffer on the stack when the text fits, which it almost
// always does, and hands the bytes to `take`.
template <typename Take>
void with_printed(const char* format, va_list values, Take&& take) {
    char small[256];
    va_list copy;
    // The first vsnprintf uses up its va_list, so it works on a copy and `values` stays fresh for
    // a second pass.
    va_copy(copy, values);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n <= 0) return;
    if (size_t(n) < sizeof small) {
        take(small, size_t(n));
        return;
    }
    // vsnprintf needs room for its closing NUL: 255 bytes fit in `small`, while 256 take this path
    // with a buffer of 257.
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, values);
    take(big.data(), size_t(n));
}

}  // namespace

void use_local_screen(LocalScreen& screen, PrintedHook printed) {
    g_screen = &screen;
    g_printed = printed;
}

void forget_local_screen(const LocalScreen& screen) {
    // A host that shuts down after another screen took over must not unhook the newer one.
    if (g_screen != &screen) return;
    g_screen = nullptr;
    g_printed = nullptr;
}

std::string format_printed(const char* format, va_list values) {
    std::string text;
    with_printed(format, values, [&](const char* bytes, size_t n) { text.assign(bytes, n); });
    return text;
}

void LocalScreenServices::output(const char* bytes, size_t count) {
    if (g_screen == nullptr) return;
    if (g_printed != nullptr) g_printed(bytes, count);
    g_screen->write(bytes, count);
}

void LocalScreenServices::print(const char* format, va_list values) {
    with_printed(format, values, [](const char* bytes, size_t n) { output(bytes, n); });
}

void LocalScreenServices::putc(int character) {
    char byte = char(uint8_t(character));
    output(&byte, 1);
}

void LocalScreenServices::gotoxy(int column, int row) {
    if (g_screen != nullptr) g_screen->gotoxy(column, row);
}

void LocalScreenServices::set_color(uint8_t attribute) {
    if (g_screen != nullptr) g_screen->set_color(attribute);
}

void LocalScreenServices::clear_eol() {
    if (g_screen != nullptr) g_screen->clear_eol();
}

void LocalScreenServices::get_cursor(int* column0, int* row0) {
    if (g_screen == nullptr) return;
    *column0 = g_screen->cursor_column() - 1;
    *row0 = g_screen->cursor_row() - 1;
}

void LocalScreenServices::set_cursor(int column0, int row0) {
    if (g_screen != nullptr) g_screen->set_cursor0(column0, row0);
}

uint8_t LocalScreenServices::read_char() {
    return g_screen != nullptr ? g_screen->under_cursor().ch : 0;
}

uint8_t LocalScreenServices::read_attr() {
    return g_screen != nullptr ? g_screen->under_cursor().attr : 0;
}
