// One sysop watching a node: the node's screen sent to the spy's terminal
// by a Terminal of its own (ANSI in the spy's character set, its window),
// and the spy's keys handed to the host as its local keyboard: to the
// kind-6 handler first, otherwise into the caller's input as if typed.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "sysop/spy_keys.h"
#include "base/unique_fd.h"
#include "term/terminal.h"

class SessionHost;

class NodeSpy {
public:
    NodeSpy(UniqueFd connection, Charset charset, int cols, int rows);

    // Takes the spy's keys and sends what changed; false once the spy is
    // gone (it left, or its terminal does not keep up).
    bool update(SessionHost& host);

    // The spy's keys, each to the host's kind-6 handler or else appended
    // to `typed` as the caller's own; false once the spy is gone.
    bool take_keys(SessionHost& host, std::string& typed);

    // The screen the caller was just sent, sent to the spy too; false once
    // the spy is gone.
    bool show(const LocalScreen& screen, uint32_t flags);

    // The connection, for a wait that wakes on the spy's keys.
    int fd() const { return fd_.get(); }

    // The "spy COLS ROWS CHARSET" request's values; false when it is not one.
    static bool parse_request(std::string_view request, Charset& charset, int& cols, int& rows);

    // Rings the spy's bell, for a page; its terminal shows who paged.
    void ring();

    // The sysop's tool asks for a chat with CHAT_REQUEST in its keys
    // (Ctrl-] c); once taken, the request is answered.
    static constexpr std::string_view CHAT_REQUEST = "\x1d" "c";
    bool take_chat_request() { return std::exchange(chat_requested_, false); }
    // While chatting, the spy's bytes are the sysop's side of the chat,
    // taken as they came instead of typed into the call.
    void set_chatting(bool chatting) { chatting_ = chatting; }
    std::string take_chat_bytes() { return std::exchange(chat_bytes_, {}); }
    // Clears the spy's screen for `words` (a line of plain text); the
    // next screen it is shown is painted whole.  False once the spy is
    // gone.
    bool tell(std::string_view words);

private:
    bool send(std::string_view bytes);

    UniqueFd fd_;
    Terminal terminal_;
    SpyKeys keys_;
    // What the spy's terminal was last brought to: the screen (the host's,
    // or the notice a held save shows instead) and its generation.
    const LocalScreen* shown_screen_ = nullptr;
    uint64_t shown_generation_ = ~uint64_t(0);
    uint32_t shown_flags_ = 0;
    bool chat_requested_ = false;
    bool chatting_ = false;
    std::string chat_bytes_;
};
