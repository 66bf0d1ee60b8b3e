// Any display file through the ANSI art interpreter, with and without the
// pause prompt.
#include "session/display_file.h"
#include "fuzz/fuzz_host.h"

static void clear_eol() { fuzz_host::screen.clear_eol(); }
static void wait_key() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::install();
    host_call_table.set(HS_CLEAR_EOL, &clear_eol);
    host_call_table.set(HS_WAIT_KEY, &wait_key);
    DisplayOptions options;
    options.pause = size > 0 && (data[0] & 1);
    show_display_bytes(std::string_view(reinterpret_cast<const char*>(data), size), options);
    return 0;
}
