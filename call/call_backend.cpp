#include "call/call_backend.h"

#include <utility>

#include "base/monotonic_clock.h"
#include "call/call_texts.h"
#include "sysop/chat.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "system/system_log.h"

CallBackend::CallBackend(System& system, int node, LineGoing line_going)
    : system_(system),
      node_(node),
      line_going_(std::move(line_going)),
      desk_(system, node, desk_side_) {}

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
    timers_changed();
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
    if (line_going_ && !line_going_(host, reason)) {
        stopped_by_ = BoardScreen::Closed;
        return false;
    }
    // Asked many times between two reads of the line, most of them by
    // polls that run ahead of the clock to the next sleep, where nothing
    // can have come and no time has passed.  What the sysop's tools, the
    // claim and the timers have to say is looked at after each read: after
    // every wait, whatever ended it, and every millisecond while the
    // plug-in is busy.
    if (!read_since_look_) return true;
    read_since_look_ = false;
    // The sysop's tools by the clock, so that a caller waiting at a key is
    // watched as closely.
    if (!desk_.keep_going(host, reason)) {
        if (reason.empty()) reason = call_text::ENDED_BY_SYSOP;
        stopped_by_ = BoardScreen::Kicked;
        return false;
    }
    // A chat runs inside this poll; its own polls come back here, where
    // the call's limits wait for its end.
    if (chatting_) return true;
    if (session_ && desk_.take_chat_request() != nullptr) {
        struct Chatting {
            bool& flag;
            explicit Chatting(bool& f) : flag(f) { flag = true; }
            ~Chatting() { flag = false; }
        } chatting(chatting_);
        session_->pause_clock(run_chat(host, desk_));
        // The chat's time moved the limits.
        timers_changed();
    }
    // A node whose database session went away is given to the next caller
    // of any front end, so the call on it ends at once.
    if (claim_ != nullptr && claim_->watch_fd() >= 0 && !claim_->still_held()) {
        log_event("The node is no longer held (the store's session was lost); the call "
                  "ends");
        reason = call_text::SYSTEM_ERROR;
        return false;
    }
    // The limits, counted in seconds and minutes, only when one may have
    // been reached.
    auto now = monotonic_now();
    if (now < due_) return true;
    if (!session_) {
        if (grace_deadline_ && now > *grace_deadline_) {
            reason = call_text::GRACE_OVER;
            return false;
        }
        due_ = grace_deadline_ ? *grace_deadline_ + std::chrono::milliseconds(1)
                               : MonotonicClock::time_point::max();
        return true;
    }
    if (!session_->keep_going(host, reason)) {
        if (reason.empty()) reason = call_text::TIME_USED_UP;
        stopped_by_ = session_->time_left() == 0 ? BoardScreen::TimeUp : BoardScreen::Idle;
        return false;
    }
    due_ = session_->next_due();
    return true;
}

std::span<const int> CallBackend::wake_fds() {
    std::span<const int> desk = desk_.wake_fds();
    int claim_fd = claim_ != nullptr ? claim_->watch_fd() : -1;
    if (claim_fd < 0) return desk;
    wake_fds_.assign(desk.begin(), desk.end());
    wake_fds_.push_back(claim_fd);
    return wake_fds_;
}

bool CallBackend::show_stop_words(SessionHost& /*host*/, const std::string& reason) {
    if (!stopped_by_ || !show_board_screen(system_, *stopped_by_, /*may_pause=*/false)) {
        return false;
    }
    // A kick's own words are the sysop's message: they stay below his screen.
    if (*stopped_by_ == BoardScreen::Kicked && reason != call_text::ENDED_BY_SYSOP) {
        std::string line;
        if (!utf8_to_cp437(reason, line)) line = reason;
        host_print("\r\n%s\r\n", line.c_str());
    }
    return true;
}

void CallBackend::start_grace(int seconds) {
    grace_deadline_.reset();
    if (seconds > 0) grace_deadline_ = monotonic_now() + std::chrono::seconds(seconds);
    timers_changed();
}

void CallBackend::logged_in(SessionHost& host, const UserRecord& user, std::string password,
                            uint32_t baud, uint16_t call_level) {
    grace_deadline_.reset();
    session_ = std::make_unique<SystemBackend>(system_, node_, std::move(password));
    logging_failures([&] { session_->begin(host, user, baud, call_level); });
    timers_changed();
}

void CallBackend::end(SessionHost& host) {
    if (!session_) return;
    logging_failures([&] { session_->end(host); });
}

void CallBackend::note_input() {
    if (session_) session_->note_input();
}

void CallBackend::line_read(SessionHost& /*host*/, bool from_line, std::string& keys) {
    if (from_line) note_input();
    read_since_look_ = true;
    desk_.take_spy_keys(keys);
}

void CallBackend::DeskSide::fill_status(NodeStatus& s) {
    if (!call_.session_ || call_.host_ == nullptr) return;
    SessionHost& host = *call_.host_;
    s.user = cp437_to_utf8(host.user.name().view());
    s.hidden = (host.user.user_flags() & UF_HIDDEN) != 0;
    s.since = call_.session_->login_time();
    uint16_t left = call_.session_->time_left();
    s.time_left = left == 0xFFFF ? -1 : int(left);
}

bool CallBackend::DeskSide::add_minutes(int minutes, std::string& error) {
    if (!call_.session_) {
        error = "nobody is logged in on node " + std::to_string(call_.node_);
        return false;
    }
    if (call_.session_->time_left() == 0xFFFF) {
        error = "the caller's time has no limit";
        return false;
    }
    call_.session_->add_minutes(minutes);
    call_.timers_changed();
    return true;
}
