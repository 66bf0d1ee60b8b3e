// The sysop's desk inside a node: the node's socket for the sysop's tools
// listened on for the call and served between polls, the spies fed at
// each flush and their keys handed to the host, the caller's pages, the
// sysop's messages for the menu, and a kick.  The call owns one and asks
// it at its checks; the desk asks the call (DeskCall) only what the call
// alone knows.
#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "session/screen_recorder.h"
#include "session/session_host.h"
#include "sysop/node_control.h"
#include "sysop/node_spy.h"
#include "sysop/node_status.h"
#include "system/system.h"

// What the desk asks of the call it serves.
class DeskCall {
public:
    virtual ~DeskCall() = default;
    // The status's fields of the caller: user, hidden, since, time left;
    // left as they are before the login.
    virtual void fill_status(NodeStatus& status) = 0;
    // Minutes more (or less) today; false, with the reason, when nobody is
    // logged in or the time has no limit.
    virtual bool add_minutes(int minutes, std::string& error) = 0;
};

class Desk {
public:
    Desk(System& system, int node, DeskCall& call);
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // Listens for the sysop's tools on the node's socket for the rest of
    // the call; `line` and `peer` are what they are told of the call.
    // While a spy watches, the host's flushes go to it too, after
    // `recorder` (the call's own, or none).
    void open(std::string line, std::string peer, SessionHost& host, ScreenRecorder* recorder);
    // Whether the node's socket is there to end the line's waits.
    bool listening() const { return control_ && control_->listening(); }

    // The call's check between polls: the tools served by the clock, so
    // that a caller waiting at a key is watched as closely as a busy one.
    // False once the sysop ended the call, with the tools' words in
    // `reason` (empty: they gave none).
    bool keep_going(SessionHost& host, std::string& reason);
    // When keep_going must be asked again: the end of the serving step
    // when it came within one and let the tools wait (a request that came
    // meanwhile is then served before the node sleeps past it); max()
    // when nothing waits for it.
    MonotonicClock::time_point next_serve() const { return next_serve_; }

    // The descriptors that end the line's waits: the node's socket and
    // every spy's connection.  Valid until the next call.
    std::span<const int> wake_fds();
    // The spies' keys: the kind-6 handler's taken by it, the others
    // appended to `into` as typed.
    void take_spy_keys(std::string& into);

    // A spy that asked for a chat since the last look, now the chat's
    // sysop side: its bytes are kept for take_chat_bytes() until
    // end_chat(); null when none asked.
    NodeSpy* take_chat_request();
    // The chatting sysop's bytes as typed; false once that spy is gone.
    bool take_chat_bytes(std::string& into);
    void end_chat();
    // Whether a sysop chats with the caller now.
    bool chatting() const { return chat_ != nullptr; }

    // The sysop's messages not yet shown, oldest first, code page 437.
    std::vector<std::string> take_messages();

    // While the caller's screen shows a secret (the one-time codes'
    // enrolment): the call's recorder and the spies get no flush, the
    // spies are told why, no spy joins and screen requests are refused.
    // Off again, the next flush reaches them all as before.
    void set_private(bool on);

    // The caller pages the sysop: logged, shown by who and the monitor,
    // and every spy's bell rung.  False, with nothing done, once the call
    // has paged as often as [system] max_sysop_pages allows.
    bool page();

private:
    class Requests;
    // The host's flushes, to the spies and then to the call's recorder.
    class SpyFeed final : public ScreenRecorder {
    public:
        explicit SpyFeed(Desk& desk) : desk_(desk) {}
        void record(const LocalScreen& screen, size_t bytes_sent) override;

    private:
        Desk& desk_;
    };
    void serve(SessionHost& host);
    void log_event(const std::string& line);
    // Lets the spies go that the check `keep` fails; the flushes go back
    // to the call's recorder alone once none is left.
    template <typename Keep>
    void keep_spies(Keep keep);

    System& system_;
    int node_;
    DeskCall& call_;
    std::unique_ptr<NodeControl> control_;
    MonotonicClock::time_point last_served_{};
    MonotonicClock::time_point next_serve_ = MonotonicClock::time_point::max();
    std::string line_kind_;
    std::string peer_;
    std::vector<std::string> messages_;
    std::vector<std::unique_ptr<NodeSpy>> spies_;
    std::vector<int> wake_fds_;
    SessionHost* host_ = nullptr;
    ScreenRecorder* recorder_ = nullptr;
    SpyFeed spy_feed_{*this};
    int pages_ = 0;
    std::time_t paged_ = 0;
    bool kicked_ = false;
    std::string kick_words_;
    NodeSpy* chat_ = nullptr;
    bool private_ = false;
};
