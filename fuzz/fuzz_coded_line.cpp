// print_coded_line at any position (the first four bytes) over any text.
#include <cstring>
#include <string>

#include "fuzz/fuzz_host.h"
#include "screen/coded_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    fuzz_host::install();
    int16_t column = int16_t(data[0] | data[1] << 8);
    int16_t row = int16_t(data[2] | data[3] << 8);
    std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    print_coded_line(column, row, text.c_str());
    return 0;
}
