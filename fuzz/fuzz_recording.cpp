// Any text as a recorded call: either a screen or a runtime_error saying
// what is wrong, played to its end and to a moment the first byte picks.
#include <optional>
#include <stdexcept>
#include <string>

#include "call/call_recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::optional<double> at : {std::optional<double>(),
                                     std::optional<double>(size > 0 ? data[0] / 16.0 : 0.0)}) {
        try {
            RecordingScreen played = play_recording(text, at);
            if (played.at_seconds > played.ends_seconds) __builtin_trap();
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
