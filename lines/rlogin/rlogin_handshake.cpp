/*
 * Collects NUL-ended fields from bytes that may come in pieces of whatever size, and checks and
 * stores each field once its NUL arrives. take() gathers the open field in current_; field_done()
 * files it under the number in field_ and moves state_ on. The two functions at the end check a
 * name and build a refusal without touching the reader.
 */
#include "lines/rlogin/rlogin_handshake.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

RloginHandshakeReader::State RloginHandshakeReader::malformed(std::string problem) {
    problem_ = std::move(problem);
    state_ = State::Malformed;
    return state_;
}

RloginHandshakeReader::State RloginHandshakeReader::field_done() {
    switch (field_) {
        case 0:
            if (!current_.empty()) return malformed("the first field is not empty");
            break;
        case 1:
            handshake_.client_user = std::move(current_);
            break;
        case 2:
            handshake_.server_user = std::move(current_);
            break;
        case 3: {
            for (unsigned char c : current_) {
                if (is_control(c)) return malformed("a control character in the terminal type");
            }
            // "vt100/9600" gives the terminal "vt100" and the speed "9600". Without a slash find()
            // returns npos, so the whole field is the terminal and the speed stays empty.
            size_t slash = current_.find('/');
            handshake_.terminal = current_.substr(0, slash);
            if (slash != std::string::npos) handshake_.speed = current_.substr(slash + 1);
            state_ = State::Done;
            break;
        }
    }
    current_.clear();
    ++field_;
    return state_;
}

RloginHandshakeReader::State RloginHandshakeReader::take(std::string_view bytes) {
    while (state_ == State::More && !bytes.empty()) {
        size_t nul = bytes.find('\0');
        std::string_view part = bytes.substr(0, nul);
        // Checked before the append and against what earlier calls left: with 200 bytes held, 57
        // more are refused though the NUL may be among the bytes after them.
        if (current_.size() + part.size() > FIELD_MAX) {
            return malformed("a field longer than " + std::to_string(FIELD_MAX) + " bytes");
        }
        current_.append(part);
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
        // The result can be dropped, since the loop condition reads state_ again.
        field_done();
    }
    if (state_ == State::Done) rest_.append(bytes);
    return state_;
}

std::string rlogin_name_problem(std::string_view name) {
    if (name.empty()) return "no name";
    if (name.size() > RLOGIN_NAME_MAX) {
        return "a name longer than " + std::to_string(RLOGIN_NAME_MAX) + " characters";
    }
    for (unsigned char c : name) {
        if (is_control(c)) return "a control character in the name";
    }
    return {};
}

std::string rlogin_refusal(std::string_view reason) {
    return "\x01" + std::string(reason) + "\r\n";
}
