// print_markup over any text, in both highlight states.
#include <string>

#include "fuzz/fuzz_host.h"
#include "screen/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::install();
    std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_host::bound_pause_counts(text);
    print_markup(text.c_str(), size > 0 ? uint8_t(data[0] & 1) : 0);
    return 0;
}
