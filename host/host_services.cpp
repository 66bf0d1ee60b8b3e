/*
 * Forwards the plug-in's service calls to the function pointers in one process-wide table, which
 * the host must fill first. Calls with fixed arguments go through call_slot, which looks up the
 * slot, checks it for null and passes the arguments on. The two printf-style calls and the clock
 * do their own lookup, since they need a va_list or a different fallback. The table is read afresh
 * on every call, so a slot replaced during a run takes effect at the next call.
 */
#include "host/host_services.h"

#include <type_traits>

HostCallTable host_call_table;

namespace {

// A slot the host left empty does nothing and answers 0: a plug-in must not
// crash on a host that offers fewer services.
template <typename Fn, typename... Args>
auto call_slot(int number, Args... args) {
    // The cast back from the generic slot type is unchecked: Fn must be the very type the host
    // stored under this number, or the call is undefined.
    Fn fn = host_call_table.get<Fn>(number);
    using R = decltype(fn(args...));
    if (fn == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    return fn(args...);
}

}  // namespace

void host_print(const char* format, ...) {
    auto fn = host_call_table.get<HostPrintFn>(HS_PRINT);
    if (fn == nullptr) return;
    // The null check comes before va_start, so the early return leaves no va_list open.
    va_list values;
    va_start(values, format);
    fn(format, values);
    va_end(values);
}

void host_log(int level, const char* format, ...) {
    auto fn = host_call_table.get<HostLogFn>(HS_LOG);
    if (fn == nullptr) return;
    va_list values;
    va_start(values, format);
    fn(level, format, values);
    va_end(values);
}

void host_putc(int character) { call_slot<HostPutcFn>(HS_PUTC, character); }
void host_gotoxy(int column, int row) { call_slot<HostGotoxyFn>(HS_GOTOXY, column, row); }
void host_set_color(uint8_t attribute) { call_slot<HostSetColorFn>(HS_SET_COLOR, attribute); }
void host_clear_eol() { call_slot<HostVoidFn>(HS_CLEAR_EOL); }
void host_wait_key() { call_slot<HostVoidFn>(HS_WAIT_KEY); }
// With an empty slot this gives 0, which a caller cannot tell from a host reporting no time left.
uint16_t host_time_left() { return call_slot<HostU16Fn>(HS_TIME_LEFT); }
uint16_t host_time_online() { return call_slot<HostU16Fn>(HS_TIME_ONLINE); }
void host_delay(uint32_t milliseconds) { call_slot<HostDelayFn>(HS_DELAY, milliseconds); }
void host_menu_function(int function, const char* text) {
    call_slot<HostMenuFunctionFn>(HS_MENU_FUNCTION, function, text);
}
void host_install_handler(int kind, HostKeyHandler handler) {
    call_slot<HostHandlerFn>(HS_INSTALL_HANDLER, kind, handler);
}
void host_remove_handler(int kind, HostKeyHandler handler) {
    call_slot<HostHandlerFn>(HS_REMOVE_HANDLER, kind, handler);
}
void host_adjust_step(int step) { call_slot<HostAdjustStepFn>(HS_ADJUST_STEP, step); }
void host_text_function(const char* text, const char* second) {
    call_slot<HostTextFunctionFn>(HS_TEXT_FUNCTION, text, second);
}
void host_switch_a(int on) { call_slot<HostSwitchFn>(HS_SWITCH_A, on); }
void host_switch_b(int on) { call_slot<HostSwitchFn>(HS_SWITCH_B, on); }
void host_before_exit() { call_slot<HostVoidFn>(HS_BEFORE_EXIT); }

// Both outputs are zeroed first, because call_slot leaves them untouched when the slot is empty.
void host_screen_get_cursor(int* column0, int* row0) {
    *column0 = 0;
    *row0 = 0;
    call_slot<HostGetCursorFn>(HS_SCREEN_GET_CURSOR, column0, row0);
}
void host_screen_set_cursor(int column0, int row0) {
    call_slot<HostSetCursorFn>(HS_SCREEN_SET_CURSOR, column0, row0);
}
uint8_t host_screen_read_char() { return call_slot<HostReadCellFn>(HS_SCREEN_READ_CHAR); }
uint8_t host_screen_read_attr() { return call_slot<HostReadCellFn>(HS_SCREEN_READ_ATTR); }

std::time_t host_clock() {
    // Not call_slot: its fallback of 0 would be a clock that never advances, and a loop waiting
    // for the next second would not end.
    auto fn = host_call_table.get<HostClockFn>(HS_CLOCK);
    return fn != nullptr ? fn() : std::time(nullptr);
}
