/*
 * Stands between a running call and its logged-in session. Until logged_in() builds the session,
 * each request gets a neutral answer or does nothing; from then on it is passed on to the session.
 * The grace deadline limits the time before login, and logged_in() clears it. keep_going() is the
 * poll that ends a call, and NoticingLine reports the caller's input.
 */
#include "session/call_backend.h"

#include "host/cp437.h"
#include "session/call_texts.h"
#include "session/monotonic_clock.h"

CallBackend::CallBackend(SystemFiles& files, int node, LineGoing line_going)
    : files_(files), node_(node), line_going_(std::move(line_going)) {}

CallBackend::~CallBackend() = default;

void CallBackend::log(std::string_view text) {
    if (session_) {
        session_->log(text);
    } else {
        // The node's log takes UTF-8, so code page 437 text is converted here; log_event() writes
        // its line unchanged.
        files_.log->write(node_, cp437_to_utf8(text));
    }
}

void CallBackend::log_event(std::string_view line) { files_.log->write(node_, line); }

void CallBackend::menu_function(SessionHost& host, int function, std::string_view text) {
    if (session_) session_->menu_function(host, function, text);
}

// Before login the largest 16-bit value stands in, so no time limit shows yet.
uint16_t CallBackend::time_left() { return session_ ? session_->time_left() : 0xFFFF; }

uint16_t CallBackend::time_online() { return session_ ? session_->time_online() : 0; }

void CallBackend::adjust_step(int step) {
    if (session_) session_->adjust_step(step);
}

void CallBackend::text_function(std::string_view text, std::string_view second) {
    if (session_) session_->text_function(text, second);
}

bool CallBackend::save_record(const UserRecord& user, std::string& error) {
    // The login's own blank record is nobody's.
    return !session_ || session_->save_record(user, error);
}

// A std::exception from the work ends in the node's log and the call goes on; anything else thrown
// passes through.
void CallBackend::logging_failures(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        files_.log->write(node_, std::string("Store error: ") + e.what());
    }
}

void CallBackend::before_exit(SessionHost& host) {
    if (session_) session_->before_exit(host);
}

bool CallBackend::keep_going(SessionHost& host, std::string& reason) {
    // The line is asked at every poll, ahead of the 256th-poll shortcut, so its refusal takes
    // effect at once.
    if (line_going_ && !line_going_(host, reason)) return false;
    // Asked at every poll, tens of thousands of times a second while the
    // caller waits: the clocks are read on every 256th only, a few
    // milliseconds apart, which is close enough for limits counted in
    // seconds and minutes.
    if ((++polls_ & 255) != 0) return true;
    if (!session_) {
        if (grace_deadline_ns_ != 0 && monotonic_now_ns() > grace_deadline_ns_) {
            reason = call_text::GRACE_OVER;
            return false;
        }
        return true;
    }
    if (!session_->keep_going(host, reason)) {
        // A reason the session gave is kept; only an empty one is filled in.
        if (reason.empty()) reason = call_text::TIME_USED_UP;
        return false;
    }
    return true;
}

// Zero or less means no deadline. The widening comes before the multiplication: 60 seconds are
// 60,000,000,000 ns, too many for 32 bits.
void CallBackend::start_grace(int seconds) {
    grace_deadline_ns_ =
        seconds > 0 ? monotonic_now_ns() + int64_t(seconds) * 1'000'000'000 : 0;
}

void CallBackend::logged_in(SessionHost& host, const UserRecord& user, std::string password,
                            uint32_t baud) {
    grace_deadline_ns_ = 0;
    // The session is in place before begin() runs, so later calls reach it even if begin() throws.
    session_ = std::make_unique<SystemBackend>(files_, node_, std::move(password));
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
    // The buffer may already hold unread bytes, so growth is what counts as input, also on the
    // read that finds the line gone.
    size_t before = into.size();
    bool alive = line_.read_available(into);
    if (into.size() != before) backend_.note_input();
    return alive;
}
