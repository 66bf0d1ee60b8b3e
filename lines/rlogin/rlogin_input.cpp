#include "lines/rlogin/rlogin_input.h"

namespace {

constexpr char MARK[4] = {'\xFF', '\xFF', 's', 's'};

int word_at(const std::string& bytes, size_t at) {
    return (int(uint8_t(bytes[at])) << 8) | int(uint8_t(bytes[at + 1]));
}

}  // namespace

void RloginInput::take(std::string_view bytes, std::string& data) {
    for (char byte : bytes) take_byte(byte, data);
}

void RloginInput::take_byte(char byte, std::string& data) {
    if (held_.empty() && byte != MARK[0]) {
        data += byte;
        return;
    }
    held_ += byte;
    size_t at = held_.size() - 1;
    if (at < sizeof MARK && byte != MARK[at]) {
        // Not a message after all: its first byte is the caller's, and the
        // bytes after it may begin the real one ("FF FF FF s s ...").
        std::string after = held_.substr(1);
        data += held_[0];
        held_.clear();
        for (char b : after) take_byte(b, data);
        return;
    }
    if (held_.size() < MESSAGE_SIZE) return;
    window_ = window_.reported(word_at(held_, 6), word_at(held_, 4));
    held_.clear();
}
