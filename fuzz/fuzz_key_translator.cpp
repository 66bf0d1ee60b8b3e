// Random bytes in random reads at random times through the key translator.
#include <cstddef>
#include <cstdint>
#include <string>

#include "term/key_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    KeyTranslator t((data[0] & 1) != 0 ? Charset::Utf8 : Charset::Cp437);
    std::string keys;
    int64_t now = 0;
    for (size_t i = 1; i < size;) {
        size_t n = 1 + data[i] % 8;  // a read of 1 to 8 bytes, then its gap in ms
        now += int64_t(data[i] >> 3) * 1000;
        size_t take = n < size - i - 1 ? n : size - i - 1;
        t.feed(std::string_view(reinterpret_cast<const char*>(data + i + 1), take), now, keys);
        i += 1 + take;
    }
    t.tick(now + KeyTranslator::SEQUENCE_WINDOW_US, keys);
    // The library must never see a NUL (it means "no key") nor a held sequence.
    if (keys.find('\0') != std::string::npos || t.deadline_us() != KeyTranslator::NEVER) __builtin_trap();
    return 0;
}
