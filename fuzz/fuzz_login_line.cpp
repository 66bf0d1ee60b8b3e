// Whatever a caller types at the login prompts, in both character sets.
#include <string>

#include "session/login.h"

namespace {
struct BytesChannel : Line {
    std::string input;
    bool given = false;
    void send(std::string_view) override {}
    bool read_available(std::string& into) override {
        if (given) return false;
        into += input;
        given = true;
        return true;
    }
    void wait_input(int64_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BytesChannel line;
    line.input.assign(reinterpret_cast<const char*>(data), size);
    Charset charset = size > 0 && (data[0] & 1) ? Charset::Utf8 : Charset::Cp437;
    LoginInput input;
    while (read_login_line(line, input, charset, 35, size > 1 && (data[1] & 1), '*', std::nullopt)) {
    }
    return 0;
}
