// expand_macro over any macro text, widths and environment names included.
#include <string>

#include "fuzz/fuzz_host.h"
#include "screen/macros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_host::install();
    std::string text(reinterpret_cast<const char*>(data), size);
    expand_macro(text.data());
    return 0;
}
