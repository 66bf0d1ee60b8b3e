// The telnet input path: whatever a peer sends, the codec answers, never
// makes more data of it than came, and the cursor-report scan leaves the
// rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lines/telnet/telnet_channel.h"
#include "term/probe_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string replies;
    TelnetCodec codec([&](std::string_view raw) { replies += raw; });
    codec.start();
    // Split into two reads so that sequences across a read boundary are covered.
    size_t half = size / 2;
    codec.receive(reinterpret_cast<const char*>(data), half);
    codec.receive(reinterpret_cast<const char*>(data) + half, size - half);
    if (codec.input().size() > size) __builtin_trap();
    take_cursor_reports(codec.input());
    codec.send(codec.input());
    return 0;
}
