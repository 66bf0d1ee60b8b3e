// parse_color over any text.
#include <string>

#include "screen/colors.h"

// Feeds the bytes as terminated text; the volatile result keeps the call from being dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    volatile uint8_t attribute = parse_color(text.c_str());
    (void)attribute;
    return 0;
}
