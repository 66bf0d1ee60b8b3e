// Any display file through the ANSI art interpreter, with and without the
// pause prompt.
#include "call/display_file.h"
#include "fuzz/fuzz_host.h"

struct Services : fuzz_host::Services {
    static void wait_key() {}
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::install<Services>();
    DisplayOptions options;
    options.pause = size > 0 && (data[0] & 1);
    show_display_bytes(std::string_view(reinterpret_cast<const char*>(data), size), options);
    return 0;
}
