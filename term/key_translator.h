// What today's terminals send, turned into what the screen library reads.
//
// The library decodes only the ANSI cursor sequences of old BBS terminals
// (ESC [ A..D, ESC [ H, ESC [ K) and takes every other byte as a character.
// Modern terminals send UTF-8, DEL for Backspace, SS3 arrows, half a dozen
// spellings of Home and End, CR LF for Enter, and function keys whose bytes
// would otherwise type garbage into a field.  This translator sits between
// the line and host_peek_key and hands on only bytes the library handles as
// the key caps say; which key a sequence is, the table of term/key_sequences
// says.
//
// It is a pure function of the bytes and of the time at which they came:
// a sequence split over two reads is joined when its second half comes
// within SEQUENCE_WINDOW_US, and given up after that.  An ESC with nothing
// behind it is passed on at once; the library's own count of polls decides
// whether it was a lone Esc.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "term/key_sequences.h"
#include "term/terminal.h"

class KeyTranslator {
public:
    // How long the rest of a sequence may take to come.  Below the library's
    // wait for the byte behind an ESC (5000 polls, about 62 ms), so that a
    // continuation is never joined to an ESC the library already took as a
    // lone Esc.
    static constexpr int64_t SEQUENCE_WINDOW_US = 40'000;
    // Parameters of a sequence beyond this are not a key.
    static constexpr size_t MAX_SEQUENCE = MAX_KEY_SEQUENCE;

    explicit KeyTranslator(Charset charset) : charset_(charset) {}

    // Bytes that arrived at `now_us`; appends the keys they complete.
    void feed(std::string_view bytes, int64_t now_us, std::string& keys);
    // Time passing without input: gives up what waited longer than the
    // window.
    void tick(int64_t now_us, std::string& keys);
    // When tick() has something to do next; NEVER while nothing waits.
    int64_t deadline_us() const;
    static constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

    Charset charset() const { return charset_; }

private:
    enum class State : uint8_t { Ground, Esc, Csi, CsiBracket, Ss3, Utf8 };

    void step(uint8_t byte, std::string& keys);
    void ground(uint8_t byte, std::string& keys);
    void finish_sequence(uint8_t final_byte, std::string& keys);
    // Hands on what was held as it came (a sequence that is none we know).
    void give_up(std::string& keys);
    void emit_sequence(std::string_view tail, std::string& keys);

    Charset charset_;
    State state_ = State::Ground;
    std::string held_;        // the sequence so far, ESC included
    bool esc_sent_ = false;   // its ESC already went out on its own
    bool after_cr_ = false;   // a CR went out: an LF or NUL behind it is its partner
    int utf8_needed_ = 0;
    int64_t last_us_ = 0;     // when the held bytes or the CR came
};
