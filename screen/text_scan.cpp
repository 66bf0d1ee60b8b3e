/*
 * Numbers and names are read byte by byte as unsigned char, so that bytes above 127 stay positive
 * and no locale has a say.
 */
#include "screen/text_scan.h"

namespace {

bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace

int32_t read_decimal(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Unsigned arithmetic wraps: "4294967297" gives 1.
        value = value * 10u + uint32_t(*p - '0');
        ++p;
    }
    if (negative) value = 0u - value;
    return int32_t(value);
}

bool starts_with_nocase(const char* text, const char* name, size_t name_length) {
    for (size_t i = 0; i < name_length; ++i) {
        auto t = static_cast<unsigned char>(text[i]);
        auto n = static_cast<unsigned char>(name[i]);
        if (ascii_upper(t) != ascii_upper(n)) return false;
        // Reached only when the name itself holds a zero byte here; a text that ends sooner has
        // already failed the comparison above.
        if (t == 0) return false;  // text shorter than the name
    }
    return true;
}
