// The services the plug-in calls on its host.
//
// The host fills host_call_table before it calls plugin_main; every host_
// function below dispatches through its numbered slot.  Slots above the
// documented numbers carry the local-screen services (cursor, cells) that a
// PC host would have answered from its video memory, and the clock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

// Slot numbers of the host's services.
enum HostServiceNumber : int {
    HS_BEFORE_EXIT = 19,
    HS_PUTC = 23,
    HS_PRINT = 27,
    HS_DELAY = 127,
    HS_MENU_FUNCTION = 131,
    HS_WAIT_KEY = 132,
    HS_LOG = 135,
    HS_ADJUST_STEP = 140,
    HS_TIME_ONLINE = 142,
    HS_TIME_LEFT = 141,
    HS_INSTALL_HANDLER = 146,
    HS_TEXT_FUNCTION = 160,
    HS_PEEK_KEY = 179,
    HS_REMOVE_HANDLER = 186,
    HS_GOTOXY = 188,
    HS_SET_COLOR = 189,
    HS_CLEAR_EOL = 192,
    HS_SWITCH_A = 202,
    HS_SWITCH_B = 205,
    // Local screen and clock, standing in for the PC's video services and
    // the C library's time().
    HS_SCREEN_GET_CURSOR = 240,
    HS_SCREEN_SET_CURSOR = 241,
    HS_SCREEN_READ_CHAR = 242,
    HS_SCREEN_READ_ATTR = 243,
    HS_CLOCK = 244,
};

// Key handler of kind 6: gets a 16-bit key of the local keyboard (an
// extended one as host/local_keys.h names them), returns 1 when it took
// the key.
using HostKeyHandler = int (*)(int16_t key);

// Typed signatures of the slots.
using HostPrintFn = void (*)(const char* format, va_list values);
using HostPutcFn = void (*)(int character);
using HostGotoxyFn = void (*)(int column, int row);
using HostSetColorFn = void (*)(uint8_t attribute);
using HostVoidFn = void (*)();
using HostPeekKeyFn = int (*)();
using HostLogFn = void (*)(int level, const char* format, va_list values);
using HostU16Fn = uint16_t (*)();
using HostDelayFn = void (*)(uint32_t milliseconds);
using HostMenuFunctionFn = void (*)(int function, const char* text);
using HostHandlerFn = void (*)(int kind, HostKeyHandler handler);
using HostAdjustStepFn = void (*)(int step);
using HostTextFunctionFn = void (*)(const char* text, const char* second);
using HostSwitchFn = void (*)(int on);
using HostGetCursorFn = void (*)(int* column0, int* row0);
using HostSetCursorFn = void (*)(int column0, int row0);
using HostReadCellFn = uint8_t (*)();
using HostClockFn = std::time_t (*)();

// 256 numbered entry points; a slot holds a function pointer of the type
// its number implies, stored in the generic form.
struct HostCallTable {
    using Slot = void (*)();
    Slot slot[256] = {};

    template <typename Fn>
    void set(int number, Fn fn) { slot[number] = reinterpret_cast<Slot>(fn); }
    template <typename Fn>
    Fn get(int number) const { return reinterpret_cast<Fn>(slot[number]); }
};

// The table of the active host.  One host is active per process.
extern HostCallTable host_call_table;

// A table from a host's services: a struct of static functions named for
// the services they stand for (print, putc, gotoxy, ...).  A slot whose
// function the struct lacks stays empty.
template <typename S>
HostCallTable make_call_table() {
    HostCallTable t;
#define PELORAND_SLOT(number, name) \
    if constexpr (requires { &S::name; }) t.set(number, &S::name)
    PELORAND_SLOT(HS_PRINT, print);
    PELORAND_SLOT(HS_PUTC, putc);
    PELORAND_SLOT(HS_GOTOXY, gotoxy);
    PELORAND_SLOT(HS_SET_COLOR, set_color);
    PELORAND_SLOT(HS_CLEAR_EOL, clear_eol);
    PELORAND_SLOT(HS_PEEK_KEY, peek_key);
    PELORAND_SLOT(HS_WAIT_KEY, wait_key);
    PELORAND_SLOT(HS_LOG, log);
    PELORAND_SLOT(HS_TIME_LEFT, time_left);
    PELORAND_SLOT(HS_TIME_ONLINE, time_online);
    PELORAND_SLOT(HS_DELAY, delay);
    PELORAND_SLOT(HS_MENU_FUNCTION, menu_function);
    PELORAND_SLOT(HS_INSTALL_HANDLER, install_handler);
    PELORAND_SLOT(HS_REMOVE_HANDLER, remove_handler);
    PELORAND_SLOT(HS_ADJUST_STEP, adjust_step);
    PELORAND_SLOT(HS_TEXT_FUNCTION, text_function);
    PELORAND_SLOT(HS_SWITCH_A, switch_a);
    PELORAND_SLOT(HS_SWITCH_B, switch_b);
    PELORAND_SLOT(HS_BEFORE_EXIT, before_exit);
    PELORAND_SLOT(HS_SCREEN_GET_CURSOR, get_cursor);
    PELORAND_SLOT(HS_SCREEN_SET_CURSOR, set_cursor);
    PELORAND_SLOT(HS_SCREEN_READ_CHAR, read_char);
    PELORAND_SLOT(HS_SCREEN_READ_ATTR, read_attr);
    PELORAND_SLOT(HS_CLOCK, clock);
#undef PELORAND_SLOT
    return t;
}

void host_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void host_putc(int character);
void host_gotoxy(int column, int row);
void host_set_color(uint8_t attribute);
void host_clear_eol();
// Inline: a waiting caller's plug-in polls it 45,000 times a footer
// frame, and the call it saves is a good part of each poll.
inline int host_peek_key() {
    auto fn = host_call_table.get<HostPeekKeyFn>(HS_PEEK_KEY);
    return fn != nullptr ? fn() : 0;
}
void host_wait_key();
void host_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint16_t host_time_left();
uint16_t host_time_online();
void host_delay(uint32_t milliseconds);
void host_menu_function(int function, const char* text);
void host_install_handler(int kind, HostKeyHandler handler);
void host_remove_handler(int kind, HostKeyHandler handler);
void host_adjust_step(int step);
void host_text_function(const char* text, const char* second);
void host_switch_a(int on);
void host_switch_b(int on);
void host_before_exit();

// Local screen: the cursor 0-based as the video services report it; a cell
// read places the cursor on the cell (set_cursor) and reads under it.
void host_screen_get_cursor(int* column0, int* row0);
void host_screen_set_cursor(int column0, int row0);
uint8_t host_screen_read_char();
uint8_t host_screen_read_attr();

// The run's clock in whole seconds (time() unless the host gives another).
std::time_t host_clock();
