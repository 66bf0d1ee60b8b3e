#include "call/call_backend.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "host/cp437.h"
#include "call/call_texts.h"
#include "base/monotonic_clock.h"
#include "sysop/sysop_requests.h"
#include "system/node_socket.h"

namespace {

// How often the node's socket is looked at: spies see the screen this
// close to the caller, and a request is answered within it.
constexpr std::chrono::milliseconds SERVE_SYSOP_EVERY{20};
// No line tells which descriptor it waits on, so while a spy watches, the
// line's wait is cut into slices this long with a look at the spies'
// connections between them: a spy's key is taken within one.
constexpr int64_t SPY_WAKE_SLICE_NS = 5'000'000;

// How often the node's claim is looked at: a node whose database session
// went away is given to the next caller of any front end, so the call on it
// has to end before long.
constexpr std::chrono::seconds CHECK_CLAIM_EVERY{1};

}  // namespace

CallBackend::CallBackend(System& system, int node, LineGoing line_going)
    : system_(system), node_(node), line_going_(std::move(line_going)) {}

CallBackend::~CallBackend() = default;

void CallBackend::log(std::string_view text) {
    if (session_) {
        session_->log(text);
    } else {
        system_.log->write(node_, cp437_to_utf8(text));
    }
}

void CallBackend::log_event(std::string_view line) { system_.log->write(node_, line); }

void CallBackend::menu_function(SessionHost& host, int function, std::string_view text) {
    if (session_) session_->menu_function(host, function, text);
}

uint16_t CallBackend::time_left() { return session_ ? session_->time_left() : 0xFFFF; }

uint16_t CallBackend::time_online() { return session_ ? session_->time_online() : 0; }

void CallBackend::adjust_step(int step) {
    if (session_) session_->adjust_step(step);
}

void CallBackend::text_function(std::string_view text, std::string_view second) {
    if (session_) session_->text_function(text, second);
}

SaveResult CallBackend::save_record(const UserRecord& user) {
    // The login's own blank record is nobody's.
    return session_ ? session_->save_record(user) : SaveResult{};
}

void CallBackend::logging_failures(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        system_.log->write(node_, std::string("Store error: ") + e.what());
    }
}

void CallBackend::before_exit(SessionHost& host) {
    if (session_) session_->before_exit(host);
}

bool CallBackend::keep_going(SessionHost& host, std::string& reason) {
    if (line_going_ && !line_going_(host, reason)) return false;
    // Asked at every poll, tens of thousands of times a second while the
    // caller waits: the clocks are read on every 256th only, a few
    // milliseconds apart, which is close enough for limits counted in
    // seconds and minutes.
    // The sysop's tools by the clock, so that a caller waiting at a key
    // (asked here a few times a second only) is watched as closely.
    if (control_) {
        auto now = monotonic_now();
        if (now - last_served_ >= SERVE_SYSOP_EVERY) {
            last_served_ = now;
            serve_sysop(host);
        }
        if (kicked_) {
            reason = kick_words_;
            log_event("Call ended by the sysop");
            return false;
        }
    }
    if ((++polls_ & 255) != 0) return true;
    if (claim_ != nullptr) {
        auto now = monotonic_now();
        if (now - claim_checked_ >= CHECK_CLAIM_EVERY) {
            claim_checked_ = now;
            if (!claim_->still_held()) {
                log_event("The node is no longer held (the store's session was lost); the call "
                          "ends");
                reason = call_text::SYSTEM_ERROR;
                return false;
            }
        }
    }
    if (!session_) {
        if (grace_deadline_ && monotonic_now() > *grace_deadline_) {
            reason = call_text::GRACE_OVER;
            return false;
        }
        return true;
    }
    if (!session_->keep_going(host, reason)) {
        if (reason.empty()) reason = call_text::TIME_USED_UP;
        return false;
    }
    return true;
}

void CallBackend::start_grace(int seconds) {
    grace_deadline_.reset();
    if (seconds > 0) grace_deadline_ = monotonic_now() + std::chrono::seconds(seconds);
}

void CallBackend::logged_in(SessionHost& host, const UserRecord& user, std::string password,
                            uint32_t baud) {
    grace_deadline_.reset();
    session_ = std::make_unique<SystemBackend>(system_, node_, std::move(password));
    logging_failures([&] { session_->begin(host, user, baud); });
}

void CallBackend::end(SessionHost& host) {
    if (!session_) return;
    logging_failures([&] { session_->end(host); });
}

void CallBackend::note_input() {
    if (session_) session_->note_input();
}

bool NoticingLine::read_available(std::string& into) {
    size_t before = into.size();
    bool alive = line_.read_available(into);
    if (into.size() != before) backend_.note_input();
    // The sysop's keys are not the caller's input: they keep no call on.
    backend_.take_spy_keys(into);
    return alive;
}

void CallBackend::wait_input(Line& line, int64_t timeout_us) {
    if (line.others_wake() && listening_for_sysop()) {
        wake_fds_.clear();
        wake_fds_.push_back(control_->fd());
        for (const auto& spy : spies_) wake_fds_.push_back(spy->fd());
        line.wait_input_with(timeout_us, wake_fds_);
        return;
    }
    if (spies_.empty()) {
        line.wait_input(timeout_us);
        return;
    }
    std::vector<pollfd> fds;
    for (const auto& spy : spies_) fds.push_back(pollfd{spy->fd(), POLLIN, 0});
    int64_t now = monotonic_now_ns();
    const int64_t end = now + std::max<int64_t>(timeout_us, 0) * 1000;
    for (;;) {
        if (::poll(fds.data(), nfds_t(fds.size()), 0) != 0) return;
        int64_t slice = std::min(end - now, SPY_WAKE_SLICE_NS);
        if (slice <= 0) return;
        line.wait_input(slice / 1000);
        int64_t later = monotonic_now_ns();
        // Back before its time: the caller's input (or the line gone).
        if (later - now < slice) return;
        now = later;
    }
}

void CallBackend::take_spy_keys(std::string& into) {
    if (spies_.empty() || host_ == nullptr) return;
    SessionHost& host = *host_;
    keep_spies([&](NodeSpy& spy) { return spy.take_keys(host, into); });
}

template <typename Keep>
void CallBackend::keep_spies(Keep keep) {
    for (size_t i = 0; i < spies_.size();) {
        if (keep(*spies_[i])) {
            ++i;
        } else {
            spies_.erase(spies_.begin() + long(i));
        }
    }
    if (spies_.empty() && host_ != nullptr) host_->set_recorder(recorder_);
}

// The spies first: whoever records the call finds them told already.
void CallBackend::SpyFeed::record(const LocalScreen& screen, size_t bytes_sent) {
    uint32_t flags = call_.host_->user.user_flags();
    ScreenRecorder* recorder = call_.recorder_;
    call_.keep_spies([&](NodeSpy& spy) { return spy.show(screen, flags); });
    if (recorder != nullptr) recorder->record(screen, bytes_sent);
}

bool CallBackend::page_sysop() {
    if (pages_ >= system_.config.max_sysop_pages) return false;
    ++pages_;
    paged_ = std::time(nullptr);
    std::string name = host_ != nullptr ? cp437_to_utf8(host_->user.name().view()) : std::string();
    log_event(name + " pages the sysop (" + std::to_string(pages_) + " of " +
              std::to_string(system_.config.max_sysop_pages) + ")");
    for (const auto& spy : spies_) spy->ring();
    return true;
}

// The call as the sysop's requests see it.
class CallBackend::Sysop final : public SysopTarget {
public:
    Sysop(CallBackend& call, SessionHost& host) : call_(call), host_(host) {}

    NodeStatus status() override {
        NodeStatus s;
        s.node = call_.node_;
        s.line = call_.line_kind_;
        s.peer = call_.peer_;
        s.activity = node_activity(call_.system_.dir, call_.node_);
        if (call_.session_) {
            s.user = cp437_to_utf8(host_.user.name().view());
            s.hidden = (host_.user.user_flags() & UF_HIDDEN) != 0;
            s.since = call_.session_->login_time();
            uint16_t left = call_.session_->time_left();
            s.time_left = left == 0xFFFF ? -1 : int(left);
        }
        s.pages = call_.pages_;
        s.paged = call_.paged_;
        return s;
    }

    bool add_minutes(int minutes, std::string& error) override {
        if (!call_.session_) {
            error = "nobody is logged in on node " + std::to_string(call_.node_);
            return false;
        }
        if (call_.session_->time_left() == 0xFFFF) {
            error = "the caller's time has no limit";
            return false;
        }
        call_.session_->add_minutes(minutes);
        call_.log_event("The sysop gave " + std::to_string(minutes) + " min");
        return true;
    }

    void end_call(std::string words) override {
        call_.kicked_ = true;
        call_.kick_words_ = words.empty() ? std::string(call_text::ENDED_BY_SYSOP) : words;
    }

    void add_message(std::string text) override {
        std::string line;
        if (!utf8_to_cp437(text, line)) line = text;
        if (line.size() > MAX_SYSOP_MESSAGE) line.resize(MAX_SYSOP_MESSAGE);
        // A caller away from the menu for long does not pile up a screenful.
        if (call_.messages_.size() >= 8) call_.messages_.erase(call_.messages_.begin());
        call_.messages_.push_back(std::move(line));
    }

private:
    CallBackend& call_;
    SessionHost& host_;
};

void CallBackend::listen_for_sysop(std::string line, std::string peer, SessionHost& host,
                                   ScreenRecorder* recorder) {
    host_ = &host;
    recorder_ = recorder;
    line_kind_ = std::move(line);
    peer_ = std::move(peer);
    std::string error;
    control_ = std::make_unique<NodeControl>(system_.dir, node_, error);
    if (!control_->listening()) {
        system_.log->write(node_, "No socket for the sysop's tools: " + error);
    }
}

void CallBackend::serve_sysop(SessionHost& host) {
    if (!control_) return;
    Sysop sysop(*this, host);
    control_->serve([&](std::string_view request, UniqueFd& client) {
        Charset charset = Charset::Utf8;
        int cols = 0;
        int rows = 0;
        if (request == screen_request()) return screen_answer(host.screen);
        if (request.substr(0, 4) != "spy ") return answer_sysop_request(request, sysop);
        if (!NodeSpy::parse_request(request, charset, cols, rows)) return std::string("error bad spy request");
        if (!write_socket_all(client.get(), "ok\n", 1000)) return std::string();
        spies_.push_back(std::make_unique<NodeSpy>(std::move(client), charset, cols, rows));
        // From now on each flush reaches the spies as it reaches the caller.
        host.set_recorder(&spy_feed_);
        log_event("A spy watches");
        return std::string();
    });
    if (!spies_.empty()) keep_spies([&](NodeSpy& spy) { return spy.update(host); });
}

std::vector<std::string> CallBackend::take_messages() { return std::exchange(messages_, {}); }
