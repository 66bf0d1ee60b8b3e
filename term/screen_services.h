// The nine services of a host that keeps a local screen: print, putc,
// gotoxy, set_color, clear_eol, and the cursor and cell services that stand
// in for the PC's video memory.  They are the same on every such host (the
// session host, render, the test, fuzz and benchmark hosts), so they are
// written here once: a host derives its services struct from
// LocalScreenServices, adds its own services, and make_call_table fills
// these nine slots from the base.
//
// host_print puts every byte its format produces on the screen, however
// many, a NUL from %c included.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "term/local_screen.h"

// Hears every byte that print and putc put on the screen, in order, one
// call per service call: a TTY caller's terminal gets them as a stream, and
// the speed calibration is counted in them.
using PrintedHook = void (*)(const char* bytes, size_t count);

// Makes `screen` the one the services draw on and `printed` (if any) the
// one that hears the printed bytes.  One host is active per process, and
// so is one screen.
void use_local_screen(LocalScreen& screen, PrintedHook printed = nullptr);
// Its host goes away: the services forget `screen` if it is the active one,
// and draw nothing until another is used.
void forget_local_screen(const LocalScreen& screen);

// What a printf format makes of its values: every byte, NULs included.
std::string format_printed(const char* format, va_list values);

struct LocalScreenServices {
    static void print(const char* format, va_list values);
    static void putc(int character);
    static void gotoxy(int column, int row);
    static void set_color(uint8_t attribute);
    static void clear_eol();
    // 0-based, as the video services report and take it; a cell is read
    // under the cursor.
    static void get_cursor(int* column0, int* row0);
    static void set_cursor(int column0, int row0);
    static uint8_t read_char();
    static uint8_t read_attr();

    // Printed bytes as print and putc send them on, for a host that
    // formats or looks at them first.
    static void output(const char* bytes, size_t count);
};
