/*
 * Writes what a caller saw to an asciicast v2 file, keeps the directory of such files within
 * bounds, and plays one back into a screen. start_call_recording picks a free name and builds the
 * recording, whose constructor writes the header line; from then on a flush that yields output
 * becomes one event line. The open descriptor is the state that counts: once stop or discard has
 * closed it, record does nothing. Playback shares none of that state; it reads the text line by
 * line and throws at the first fault it meets.
 */
#include "call/call_recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/json_line.h"
#include "host/records.h"
#include "term/terminal_decoder.h"

namespace {

// Enough tries for every call one node could start within a second.
constexpr int MOST_NAMES = 100;

// Whole-number division keeps the digits exact where a double could round them: 1,234,567,890 ns
// gives 1 and 234,567, so "1.234567". What is left below a microsecond is dropped.
std::string seconds_text(MonotonicClock::duration since_start) {
    int64_t ns = since_start.count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(ns / 1'000'000'000),
                  static_cast<long long>(ns % 1'000'000'000 / 1000));
    return text;
}

}  // namespace

CallRecording::CallRecording(std::string path, std::string title, std::time_t start,
                             Problem problem, MonotonicClock& clock)
    : path_(std::move(path)),
      problem_(std::move(problem)),
      clock_(clock),
      start_(clock.now()),
      terminal_(Charset::Utf8, /*console=*/true) {
    terminal_.set_window(LocalScreen::COLS, LocalScreen::ROWS);
    // O_EXCL has the last word on whether the name is free: if two calls settle on the same one, a
    // single open succeeds and the other call goes unrecorded.
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd_) {
        stop("cannot make " + path_ + ": " + std::strerror(errno));
        return;
    }
    // Set before the header is written, so that discard also removes a file whose header could not
    // be written.
    made_ = true;
    // The ordered kind keeps the keys as they are set here; the library's plain json type would
    // sort them by name.
    nlohmann::ordered_json header;
    header["version"] = 2;
    header["width"] = LocalScreen::COLS;
    header["height"] = LocalScreen::ROWS;
    header["timestamp"] = static_cast<long long>(start);
    header["title"] = title;
    write_all(json_line(header) + "\n");
}

void CallRecording::record(const LocalScreen& screen, size_t /*bytes_sent*/) {
    if (!fd_) return;
    std::string out;
    terminal_.flush(screen, UF_ANSI, out);
    if (out.empty()) return;
    // The time with its six decimals as players have always been given it,
    // which is no number the library writes.
    write_all("[" + seconds_text(clock_.now() - start_) + ", \"o\", " +
              json_line(nlohmann::json(out)) + "]\n");
}

// A write may take only part of the text, so the loop goes on from what is done and tries again
// after a signal. A failure has already gone through stop when this returns false, so a caller
// need not report it; the file may then end in the middle of a line.
bool CallRecording::write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since trying again could loop without end and hold up the
        // call.
        if (n <= 0) {
            stop("cannot write " + path_ + ": " +
                 (n < 0 ? std::strerror(errno) : "nothing written"));
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// The descriptor goes first, so recording is already off when the callback runs. Nothing is
// written after that, which is why a recording reports at most one problem.
void CallRecording::stop(const std::string& why) {
    fd_.reset();
    if (problem_) problem_(why + "; the call goes on unrecorded");
}

void CallRecording::discard() {
    // Only a file this recording made is removed: one it could not make
    // (the name taken) is another's.
    if (!made_) return;
    fd_.reset();
    ::unlink(path_.c_str());
    // The name is free again from here, so a second discard must not unlink what another recording
    // may have put there.
    made_ = false;
}

std::string recordings_dir(const std::string& system_dir) { return system_dir + "/calls"; }

// tm_year counts from 1900 and tm_mon from 0, hence the two additions: a tm_year of 99 and a
// tm_mon of 0 print as 199901. The suffix also parts two calls whose local times are equal because
// the clock was set back.
std::string recording_name(int node, std::time_t start, int nth) {
    std::tm local{};
    localtime_r(&start, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%04d%02d%02d-%02d%02d%02d", node, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string name = text;
    if (nth > 1) name += "-" + std::to_string(nth);
    return name + ".cast";
}

std::unique_ptr<CallRecording> start_call_recording(const std::string& system_dir, int node,
                                                    const std::string& title,
                                                    const CallRecording::Problem& problem) {
    std::string dir = recordings_dir(system_dir);
    // EEXIST is the usual case after the first recorded call. If the name belongs to something
    // other than a directory, the open in CallRecording fails and reports it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (problem) {
            problem("cannot make " + dir + ": " + std::strerror(errno) +
                    "; the call goes on unrecorded");
        }
        return nullptr;
    }
    std::time_t start = std::time(nullptr);
    std::string path;
    // The first name that lstat finds missing is taken; a dangling link counts as taken, just as
    // it does for O_EXCL. When all hundred are in use, path keeps the last one, and the exclusive
    // open then fails and is reported.
    for (int nth = 1; nth <= MOST_NAMES; ++nth) {
        path = dir + "/" + recording_name(node, start, nth);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    // The result is not null even when the file could not be made; recording() tells the two
    // apart.
    return std::make_unique<CallRecording>(path, title, start, problem);
}

namespace {

struct Recording {
    std::string path;
    std::string name;
    std::time_t written = 0;
    int64_t bytes = 0;
};

// The recordings (regular files "*.cast") in calls/.
std::vector<Recording> recordings_in(const std::string& system_dir) {
    std::vector<Recording> found;
    std::string dir = recordings_dir(system_dir);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return found;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        // The length test keeps size() - 5 from wrapping on short names, and leaves out a file
        // called just ".cast".
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".cast") != 0) continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link is never listed and so never removed. A
        // file that went away since readdir is passed over.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({path, name, st.st_mtime, int64_t(st.st_size)});
    }
    ::closedir(d);
    return found;
}

}  // namespace

// The comparison is strict: with `days` 1 and `now` 200,000 the limit is 113,600, and a file
// written at exactly that second stays. The days are widened before the multiplication, so a large
// count does not overflow an int.
int remove_old_recordings(const std::string& system_dir, int days, std::time_t now) {
    std::time_t before = now - std::time_t(days) * 24 * 60 * 60;
    int removed = 0;
    for (const Recording& r : recordings_in(system_dir)) {
        if (r.written < before && ::unlink(r.path.c_str()) == 0) ++removed;
    }
    return removed;
}

// Sizes of 50, 40 and 30 from the oldest on, with a limit of 80, make 120; removing the first
// leaves 70 and the loop ends with 1 removed.
int remove_recordings_over(const std::string& system_dir, int64_t max_bytes) {
    std::vector<Recording> found = recordings_in(system_dir);
    int64_t total = 0;
    for (const Recording& r : found) total += r.bytes;
    if (total <= max_bytes) return 0;
    std::sort(found.begin(), found.end(), [](const Recording& a, const Recording& b) {
        // readdir gives no fixed order, so the name settles which of two files written in the same
        // second goes first.
        return a.written != b.written ? a.written < b.written : a.name < b.name;
    });
    int removed = 0;
    for (const Recording& r : found) {
        if (total <= max_bytes) break;
        // A file that cannot be removed keeps its bytes in the total, so newer ones go in its
        // place until the limit is met.
        if (::unlink(r.path.c_str()) == 0) {
            total -= r.bytes;
            ++removed;
        }
    }
    return removed;
}

namespace {

// Deeper than any recording goes: a line nested deeper is refused.
constexpr int DEEPEST = 32;
// Thrown out of the parser's callback, where returning false would only drop the value quietly. It
// derives from no library exception, so the handlers for those pass it by.
struct TooDeep {};

// What is wrong with a line that is no JSON, in the words the player has
// always used rather than the library's, which name its parser's states.
std::string parse_fault(const nlohmann::json::parse_error& e, std::string_view line) {
    std::string what = e.what();
    auto says = [&](const char* words) { return what.find(words) != std::string::npos; };
    std::string fault;
    // The leading "; " matters: "unexpected end of input" contains the remaining words and has its
    // own case below.
    if (says("; expected end of input")) {
        fault = "text after the value";
    } else if (says("surrogate")) {
        fault = "a lone surrogate";
    } else if (says("after backslash")) {
        // The library counts characters from 1: in "\q" with its opening quote the q is byte 3, so
        // index 2. An index past the line falls back to 0 to keep substr from throwing.
        size_t at = e.byte == 0 ? 0 : e.byte - 1;
        fault = "an unknown escape \\" + std::string(line.substr(at < line.size() ? at : 0, 1));
    } else if (says("'\\u' must be followed")) {
        fault = "a bad \\u escape";
    } else if (says("control character")) {
        fault = "a control character in a string";
    } else if (says("missing closing quote")) {
        fault = "a string not closed";
    } else if (says("UTF-8")) {
        fault = "text that is no UTF-8";
    } else if (says("unexpected end of input")) {
        fault = "a value missing";
    } else {
        // Also the answer if the library words a message in a way none of the cases knows.
        fault = "not a value";
    }
    return fault + " at character " + std::to_string(e.byte);
}

}  // namespace

RecordingScreen play_recording(std::string_view text, std::optional<double> at_seconds) {
    // Written as a negated >= so that NaN is refused along with negative times.
    if (at_seconds && !(*at_seconds >= 0)) throw std::runtime_error("a time before the start");
    size_t line_no = 0;
    size_t pos = 0;
    auto next_line = [&](std::string_view& line) {
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            line = text.substr(pos, end - pos);
            pos = end + 1;
            // Blank lines are skipped but still counted, so the number in an error is the line's
            // place in the file.
            ++line_no;
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) return true;
        }
        return false;
    };
    auto read = [&](std::string_view line) {
        auto not_asciicast = [&](const std::string& what) {
            return std::runtime_error("not an asciicast file: line " + std::to_string(line_no) +
                                      ": " + what);
        };
        // The parser calls this as it goes, so a line nested too deep is given up before its whole
        // value is built.
        auto too_deep = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (depth > DEEPEST && event != nlohmann::json::parse_event_t::key &&
                event != nlohmann::json::parse_event_t::object_end &&
                event != nlohmann::json::parse_event_t::array_end) {
                throw TooDeep{};
            }
            return true;
        };
        try {
            return nlohmann::json::parse(line, too_deep);
        } catch (const nlohmann::json::parse_error& e) {
            throw not_asciicast(parse_fault(e, line));
        } catch (const nlohmann::json::exception&) {
            // A number too large for a double, the one other fault.
            throw not_asciicast("not a value");
        } catch (const TooDeep&) {
            throw not_asciicast("values nested too deep");
        }
    };
    auto bad = [&](const std::string& what) {
        return std::runtime_error("not an asciicast v2 recording: line " +
                                  std::to_string(line_no) + ": " + what);
    };

    std::string_view line;
    if (!next_line(line)) throw std::runtime_error("not an asciicast v2 recording: it is empty");
    nlohmann::json header = read(line);
    if (!header.is_object()) throw bad("the header is no object");
    auto number = [&](const char* name) -> std::optional<double> {
        auto it = header.find(name);
        if (it == header.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    // An empty optional equals no number, so a missing version and one that is not a number fail
    // here as well.
    if (number("version") != 2.0) throw bad("no \"version\": 2 in the header");
    std::optional<double> width = number("width");
    std::optional<double> height = number("height");
    if (!width || !height) throw bad("no width and height in the header");
    if (*width != LocalScreen::COLS || *height != LocalScreen::ROWS) {
        throw std::runtime_error("the recording is " + std::to_string(int(*width)) + " x " +
                                 std::to_string(int(*height)) + ", not the form's 80 x 25");
    }

    TerminalDecoder decoder(/*utf8=*/true, DecoderMode{LocalScreen::COLS, LocalScreen::ROWS,
                                                       DecoderWrap::Deferred,
                                                       DecoderErase::InBlack});
    RecordingScreen result;
    double last = 0;
    bool stopped = false;
    while (next_line(line)) {
        nlohmann::json event = read(line);
        if (!event.is_array() || event.size() < 3 || !event[0].is_number() ||
            !event[1].is_string() || !event[2].is_string()) {
            throw bad("an event is not [time, code, data]");
        }
        double time = event[0].get<double>();
        // Equal times are accepted, and as `last` starts at 0 a negative first time is refused.
        if (!(time >= last)) throw bad("an event before the one above it");
        last = time;
        // input, markers, resizes: nothing shown
        if (event[1].get_ref<const std::string&>() != "o") continue;
        // A flag rather than a break, so the later lines are still checked and the end is known.
        // With `at_seconds` 2 and output at 1, 2 and 3.5, the first two are played, at_seconds
        // becomes 2 and ends_seconds 3.5.
        if (at_seconds && time > *at_seconds) stopped = true;
        if (stopped) continue;
        decoder.feed(event[2].get_ref<const std::string&>());
        result.at_seconds = time;
    }
    result.ends_seconds = last;
    // The end is known only after the loop. A recording with a header alone ends at 0, so time 0
    // gives the decoder's untouched screen and anything later throws.
    if (at_seconds && *at_seconds > last) {
        char text_at[64];
        std::snprintf(text_at, sizeof text_at, "%.3f s is past the recording's end at %.3f s",
                      *at_seconds, last);
        throw std::runtime_error(text_at);
    }
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) result.screen.set_cell0(c, r, decoder.cell0(c, r));
    }
    result.screen.set_cursor0(decoder.col(), decoder.row());
    return result;
}
