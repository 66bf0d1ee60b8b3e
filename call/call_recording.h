// Calls on record: what the caller saw, as an asciicast v2 file that
// `asciinema play` plays, calls/NODE-YYYYMMDD-HHMMSS.cast in the system
// directory ([system] record_calls).  The header gives the form's 80 x 25
// and the start; each flush that sent the caller a screen is one "o" event
// at its time since the start, the screen encoded as ANSI in UTF-8 as a
// UTF-8 terminal of 80 x 25 would get it, whatever the caller's own
// terminal, so that the file is valid UTF-8 and every call plays alike.
//
// A recording never hurts its call: a file that cannot be made or written
// is said once in the log, and the call goes on unrecorded.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/monotonic_clock.h"
#include "session/screen_recorder.h"
#include "base/unique_fd.h"
#include "term/terminal.h"

class CallRecording final : public ScreenRecorder {
public:
    using Problem = std::function<void(const std::string& what)>;

    // Makes `path` (0600, never over an existing file) with the header;
    // a file that cannot be made is told to `problem` and nothing is
    // recorded.
    CallRecording(std::string path, std::string title, std::time_t start, Problem problem,
                  MonotonicClock& clock = system_monotonic_clock());

    void record(const LocalScreen& screen, size_t bytes_sent) override;

    bool recording() const { return bool(fd_); }
    // A call nobody logged in to leaves no recording: the file goes, and
    // nothing more is recorded.
    void discard();
    const std::string& path() const { return path_; }

private:
    bool write_all(const std::string& text);
    void stop(const std::string& why);

    std::string path_;
    Problem problem_;
    MonotonicClock& clock_;
    MonotonicClock::time_point start_;
    UniqueFd fd_;
    bool made_ = false;  // the file at path_ is this recording's
    Terminal terminal_;
};

// <system>/calls: made with mode 0700 when missing.
std::string recordings_dir(const std::string& system_dir);

// calls/NODE-YYYYMMDD-HHMMSS.cast for a call on `node` starting at
// `start` (local time); another call on the node within that second gets
// "-2", "-3", ... before ".cast".
std::string recording_name(int node, std::time_t start, int nth = 1);

// Makes the recording of a call that starts now, with the directory made
// first; none when calls are not recorded.
std::unique_ptr<CallRecording> start_call_recording(const std::string& system_dir, int node,
                                                    const std::string& title,
                                                    const CallRecording::Problem& problem);

// Removes the recordings (files "*.cast") in calls/ last written more than
// `days` days before `now`; returns how many went.  A missing directory
// has none.
int remove_old_recordings(const std::string& system_dir, int days, std::time_t now);

// Removes the oldest recordings in calls/ (by the time last written, then
// by name) until those left take at most `max_bytes` together; returns how
// many went.  A missing directory has none.
int remove_recordings_over(const std::string& system_dir, int64_t max_bytes);

// A recording played back by the project's own terminal decoder
// (term/terminal_decoder.h, 80 x 25, UTF-8): the screen at `at_seconds`
// after the start (every event up to that time), or at the end without it.
struct RecordingScreen {
    LocalScreen screen;             // the cells and the cursor
    double at_seconds = 0;          // the last event played
    double ends_seconds = 0;        // the recording's last event
};

// Throws std::runtime_error saying what is wrong: not asciicast v2 (line
// and what), a size other than 80 x 25, a time past the end.
RecordingScreen play_recording(std::string_view text, std::optional<double> at_seconds);
