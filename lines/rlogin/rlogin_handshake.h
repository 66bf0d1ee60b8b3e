// What an RLogin client sends before anything else: four fields, each
// ended by a NUL (an empty one, the client-user-name, the server-user-name
// and "terminal/speed"), read here from bytes as they come, without a
// socket.  A door server's board sends its secret as the client-user-name
// and its caller's name as the server-user-name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct RloginHandshake {
    std::string client_user;  // a board's secret
    std::string server_user;  // the caller's name on the board, code page 437
    std::string terminal;     // the terminal type, before the slash
    std::string speed;        // after it; empty when none is given
};

class RloginHandshakeReader {
public:
    enum class State { More, Done, Malformed };

    // A field longer than this is no client's: the connection is refused
    // before it can make us hold more.
    static constexpr size_t FIELD_MAX = 256;

    // Takes the bytes that came; once the handshake is done, what follows
    // it is the caller's (rest()).  Nothing is taken once the state is
    // Done or Malformed.
    State take(std::string_view bytes);
    State state() const { return state_; }
    const RloginHandshake& handshake() const { return handshake_; }
    // Why the handshake is malformed, in words for the log.
    const std::string& problem() const { return problem_; }
    // What came after the fourth NUL.
    const std::string& rest() const { return rest_; }

private:
    State malformed(std::string problem);
    State field_done();

    State state_ = State::More;
    int field_ = 0;  // the field being read, 0 to 3
    std::string current_;
    RloginHandshake handshake_;
    std::string problem_;
    std::string rest_;
};

// The most characters of a caller's name, as a record holds it.
inline constexpr size_t RLOGIN_NAME_MAX = 35;

// Why a caller's name (code page 437 bytes, the blanks around it taken
// off) cannot be taken: none, longer than RLOGIN_NAME_MAX, or a control
// character in it; empty when it can.
std::string rlogin_name_problem(std::string_view name);

// A handshake turned down, as clients show it: a byte 1, then the reason,
// before the connection closes.
std::string rlogin_refusal(std::string_view reason);
