// A caller at the far end of a line, following a script of what the
// caller sees and types:
//
//   ScriptedLine line({
//       see("Name: "),     type("Anna Berg\r"),
//       see("Password: "), type("Tulpe7\r"),
//       see("******"),
//   });
//
// A `see` waits until its text has come since the last text seen; a
// `type` is read by the host at its next look at the line, each in a read
// of its own, whatever came before it; a `resize` reports a new window
// size at the host's next look at the line (the window the line starts
// with is the constructor's, none by default).  After the last step the caller
// hangs up, unless the script ends with `stay()`.  What the caller saw is
// the stream with the terminal's control sequences taken out and CR CR LF
// as the CR LF it shows; each pause the host makes (host_delay) shows in
// it as "[pause N ms]".
//
// With a StepClock the line and the host share a clock that runs only when
// the host waits or pauses, so a test never sleeps; without one the line
// waits in real time.  Either way a wait ends at once when what the caller
// types next is due, or one of the host's other descriptors (the node's
// socket, a spy) is readable.  A script that waits too long for a text hangs up,
// and report() tells where it stood.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "session/line.h"
#include "session/session_host.h"

struct ScriptStep {
    enum class Kind { See, Type, Stay, Resize };
    Kind kind;
    std::string text;
    int cols = 0;  // Resize
    int rows = 0;
    // Type: the bytes made from what the caller saw by then (a code read
    // off the screen), instead of `text`.
    std::function<std::string(const std::string& seen)> reply = {};
};
inline ScriptStep see(std::string text) { return {ScriptStep::Kind::See, std::move(text)}; }
inline ScriptStep type(std::string bytes) { return {ScriptStep::Kind::Type, std::move(bytes)}; }
inline ScriptStep type_from(std::function<std::string(const std::string& seen)> reply) {
    return {ScriptStep::Kind::Type, {}, 0, 0, std::move(reply)};
}
inline ScriptStep stay() { return {ScriptStep::Kind::Stay, {}}; }
inline ScriptStep resize(int cols, int rows) { return {ScriptStep::Kind::Resize, {}, cols, rows}; }

class ScriptedLine;

// The host's clock for a scripted call: it moves when the host sleeps or
// the line waits, and the calendar second moves with it.
class StepClock final : public SessionClock {
public:
    time_point now() override { return time_point(duration(t_)); }
    void sleep_for(duration d) override;
    std::time_t seconds() override { return 1'700'000'000 + std::time_t(t_ / 1'000'000'000); }
    void advance(int64_t ns) { t_ += ns > 0 ? ns : 0; }
    ScriptedLine* line = nullptr;

private:
    int64_t t_ = 1'000'000'000'000;
};

class ScriptedLine final : public Line {
public:
    // Longest wait for one text to come, on the line's clock.
    static constexpr int64_t STALL_NS = 30'000'000'000;

    explicit ScriptedLine(std::vector<ScriptStep> steps, StepClock* clock = nullptr,
                          WindowSize window = {})
        : steps_(std::move(steps)), clock_(clock), window_(window) {
        if (clock_ != nullptr) clock_->line = this;
    }
    ~ScriptedLine() override {
        if (clock_ != nullptr) clock_->line = nullptr;
    }

    void send(std::string_view bytes) override {
        raw_ += bytes;
        for (char c : bytes) shown(uint8_t(c));
        see_what_came();
    }

    bool read_available(std::string& into) override {
        if (stalled_) return false;
        see_what_came();
        if (next_ == steps_.size()) return false;  // the script is over: the caller hangs up
        const ScriptStep& step = steps_[next_];
        if (step.kind == ScriptStep::Kind::Type) {
            into += step.reply ? step.reply(seen_) : step.text;
            progress();
        } else if (step.kind == ScriptStep::Kind::Resize) {
            window_ = window_.reported(step.cols, step.rows);
            progress();
        }
        return true;
    }

    WindowSize window() override { return window_; }

    void wait(std::chrono::nanoseconds timeout, std::span<const int> others) override {
        // What the caller types next is there at once, as on a real line.
        if (next_ < steps_.size() && steps_[next_].kind != ScriptStep::Kind::See &&
            steps_[next_].kind != ScriptStep::Kind::Stay) {
            return;
        }
        int64_t ns = timeout.count() > 0 ? int64_t(timeout.count()) : 0;
        if (clock_ != nullptr) {
            // Looked at, not waited on: this clock runs only when the host waits.
            if (!others.empty() && wait_fds(-1, std::chrono::nanoseconds(0), others).ready > 0) {
                return;
            }
            clock_->advance(ns);
        } else {
            auto start = std::chrono::steady_clock::now();
            wait_fds(-1, std::chrono::nanoseconds(ns), others);
            ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
        }
        waited_ns_ += ns;
        if (waited_ns_ > STALL_NS && next_ < steps_.size() &&
            steps_[next_].kind == ScriptStep::Kind::See) {
            stalled_ = true;
        }
    }

    void note_pause(int64_t ns) {
        if (ns > 0) seen_ += "[pause " + std::to_string(ns / 1'000'000) + " ms]";
    }

    // Every step was taken (a `stay` at the end counts as taken).
    bool done() const {
        return !stalled_ && (next_ == steps_.size() ||
                             (next_ + 1 == steps_.size() &&
                              steps_[next_].kind == ScriptStep::Kind::Stay));
    }
    // What the caller saw, as text.
    const std::string& seen() const { return seen_; }
    // What the caller saw up to the end of the last text the script saw.
    std::string dialogue() const { return seen_.substr(0, cursor_); }
    // The bytes as they came.
    const std::string& raw() const { return raw_; }
    // Where the script stood, for a failure message.
    std::string report() const {
        std::string what = next_ < steps_.size() ? "waited for \"" + steps_[next_].text + "\""
                                                 : "the script was over";
        return what + "; the caller saw:\n" + seen_;
    }

private:
    // Takes every `see` whose text has come.
    void see_what_came() {
        while (next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::See) {
            size_t at = seen_.find(steps_[next_].text, cursor_);
            if (at == std::string::npos) return;
            cursor_ = at + steps_[next_].text.size();
            progress();
        }
    }

    void progress() {
        ++next_;
        waited_ns_ = 0;
    }

    // The stream without the terminal's control sequences.
    void shown(uint8_t c) {
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
            return;
        }
        if (escape_ == 2) {
            if (c >= 0x40 && c <= 0x7E) escape_ = 0;
            return;
        }
        if (c == 27) {
            escape_ = 1;
            return;
        }
        // A plain terminal gets CR CR LF for the host's CR LF; it shows as one.
        if (c == '\n' && seen_.size() >= 2 && seen_.compare(seen_.size() - 2, 2, "\r\r") == 0) {
            seen_.pop_back();
        }
        seen_ += char(c);
    }

    std::vector<ScriptStep> steps_;
    StepClock* clock_;
    WindowSize window_;
    size_t next_ = 0;
    std::string raw_;
    std::string seen_;
    size_t cursor_ = 0;
    int escape_ = 0;  // 1 after ESC, 2 inside ESC [
    int64_t waited_ns_ = 0;
    bool stalled_ = false;
};

inline void StepClock::sleep_for(duration d) {
    int64_t ns = d.count();
    advance(ns);
    if (line != nullptr) line->note_pause(ns);
}
