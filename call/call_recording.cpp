#include "call/call_recording.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "host/records.h"
#include "term/terminal_decoder.h"
#include "system/user_fields.h"

namespace {

// Enough tries for every call one node could start within a second.
constexpr int MOST_NAMES = 100;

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
    fd_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd_) {
        stop("cannot make " + path_ + ": " + std::strerror(errno));
        return;
    }
    write_all("{\"version\": 2, \"width\": " + std::to_string(LocalScreen::COLS) +
              ", \"height\": " + std::to_string(LocalScreen::ROWS) +
              ", \"timestamp\": " + std::to_string(static_cast<long long>(start)) +
              ", \"title\": " + json_string(title) + "}\n");
}

void CallRecording::record(const LocalScreen& screen, size_t /*bytes_sent*/) {
    if (!fd_) return;
    std::string out;
    terminal_.flush(screen, UF_ANSI, out);
    if (out.empty()) return;
    write_all("[" + seconds_text(clock_.now() - start_) + ", \"o\", " + json_string(out) +
              "]\n");
}

bool CallRecording::write_all(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stop("cannot write " + path_ + ": " +
                 (n < 0 ? std::strerror(errno) : "nothing written"));
            return false;
        }
        done += size_t(n);
    }
    return true;
}

void CallRecording::stop(const std::string& why) {
    fd_.reset();
    if (problem_) problem_(why + "; the call goes on unrecorded");
}

std::string recordings_dir(const std::string& system_dir) { return system_dir + "/calls"; }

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
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (problem) {
            problem("cannot make " + dir + ": " + std::strerror(errno) +
                    "; the call goes on unrecorded");
        }
        return nullptr;
    }
    std::time_t start = std::time(nullptr);
    std::string path;
    for (int nth = 1; nth <= MOST_NAMES; ++nth) {
        path = dir + "/" + recording_name(node, start, nth);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    return std::make_unique<CallRecording>(path, title, start, problem);
}

int remove_old_recordings(const std::string& system_dir, int days, std::time_t now) {
    std::string dir = recordings_dir(system_dir);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    std::time_t before = now - std::time_t(days) * 24 * 60 * 60;
    int removed = 0;
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".cast") != 0) continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < before && ::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

namespace {

// The little of JSON a recording holds: one value per line, objects,
// arrays, strings, numbers and the three words.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    double number = 0;
    bool flag = false;
    std::string text;
    std::vector<JsonValue> items;   // an array's, or an object's values
    std::vector<std::string> names;  // an object's, one per value

    const JsonValue* member(std::string_view name) const {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return &items[i];
        }
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The one value of the text; throws std::runtime_error otherwise.
    JsonValue whole() {
        JsonValue v = value(0);
        blanks();
        if (pos_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    static constexpr int DEEPEST = 32;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(what + " at character " + std::to_string(pos_ + 1));
    }
    void blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n')) {
            ++pos_;
        }
    }
    bool take(char c) {
        blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }

    JsonValue value(int depth) {
        if (depth > DEEPEST) fail("values nested too deep");
        blanks();
        if (pos_ >= text_.size()) fail("a value missing");
        JsonValue v;
        char c = text_[pos_];
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = string();
        } else if (c == '[') {
            ++pos_;
            v.kind = JsonValue::Kind::Array;
            if (!take(']')) {
                do {
                    v.items.push_back(value(depth + 1));
                } while (take(','));
                if (!take(']')) fail("']' expected");
            }
        } else if (c == '{') {
            ++pos_;
            v.kind = JsonValue::Kind::Object;
            if (!take('}')) {
                do {
                    blanks();
                    if (pos_ >= text_.size() || text_[pos_] != '"') fail("a name expected");
                    std::string name = string();
                    if (!take(':')) fail("':' expected");
                    v.names.push_back(std::move(name));
                    v.items.push_back(value(depth + 1));
                } while (take(','));
                if (!take('}')) fail("'}' expected");
            }
        } else if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::Bool;
            v.flag = c == 't';
        } else if (word("null")) {
        } else {
            v.kind = JsonValue::Kind::Number;
            size_t start = pos_;
            while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) != nullptr) {
                ++pos_;
            }
            std::string digits(text_.substr(start, pos_ - start));
            char* end = nullptr;
            v.number = std::strtod(digits.c_str(), &end);
            if (digits.empty() || end != digits.c_str() + digits.size()) fail("not a value");
        }
        return v;
    }

    unsigned hex4() {
        if (pos_ + 4 > text_.size()) fail("a short \\u escape");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9') {
                code |= unsigned(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                code |= unsigned(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                code |= unsigned(h - 'A' + 10);
            } else {
                fail("a bad \\u escape");
            }
        }
        return code;
    }

    static void append_code(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | code >> 6);
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | code >> 12);
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | code >> 18);
            out += char(0x80 | (code >> 12 & 0x3F));
            out += char(0x80 | (code >> 6 & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        ++pos_;  // the opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("a string not closed");
            char c = text_[pos_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("a string not closed");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xD800 && code < 0xE000) {
                        if (code >= 0xDC00 || text_.substr(pos_, 2) != "\\u") fail("a lone surrogate");
                        pos_ += 2;
                        unsigned low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) fail("a lone surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_code(out, code);
                    break;
                }
                default: fail(std::string("an unknown escape \\") + e);
            }
        }
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

RecordingScreen play_recording(std::string_view text, std::optional<double> at_seconds) {
    if (at_seconds && !(*at_seconds >= 0)) throw std::runtime_error("a time before the start");
    size_t line_no = 0;
    size_t pos = 0;
    auto next_line = [&](std::string_view& line) {
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            line = text.substr(pos, end - pos);
            pos = end + 1;
            ++line_no;
            if (line.find_first_not_of(" \t\r") != std::string_view::npos) return true;
        }
        return false;
    };
    auto read = [&](std::string_view line) {
        try {
            return JsonReader(line).whole();
        } catch (const std::runtime_error& e) {
            throw std::runtime_error("not an asciicast file: line " + std::to_string(line_no) +
                                     ": " + e.what());
        }
    };
    auto bad = [&](const std::string& what) {
        return std::runtime_error("not an asciicast v2 recording: line " +
                                  std::to_string(line_no) + ": " + what);
    };

    std::string_view line;
    if (!next_line(line)) throw std::runtime_error("not an asciicast v2 recording: it is empty");
    JsonValue header = read(line);
    if (header.kind != JsonValue::Kind::Object) throw bad("the header is no object");
    const JsonValue* version = header.member("version");
    if (version == nullptr || version->kind != JsonValue::Kind::Number || version->number != 2) {
        throw bad("no \"version\": 2 in the header");
    }
    const JsonValue* width = header.member("width");
    const JsonValue* height = header.member("height");
    if (width == nullptr || height == nullptr || width->kind != JsonValue::Kind::Number ||
        height->kind != JsonValue::Kind::Number) {
        throw bad("no width and height in the header");
    }
    if (width->number != LocalScreen::COLS || height->number != LocalScreen::ROWS) {
        throw std::runtime_error("the recording is " + std::to_string(int(width->number)) +
                                 " x " + std::to_string(int(height->number)) +
                                 ", not the form's 80 x 25");
    }

    TerminalDecoder decoder(/*utf8=*/true, DecoderMode{LocalScreen::COLS, LocalScreen::ROWS,
                                                       DecoderWrap::Deferred,
                                                       DecoderErase::InBlack});
    RecordingScreen result;
    double last = 0;
    bool stopped = false;
    while (next_line(line)) {
        JsonValue event = read(line);
        if (event.kind != JsonValue::Kind::Array || event.items.size() < 3 ||
            event.items[0].kind != JsonValue::Kind::Number ||
            event.items[1].kind != JsonValue::Kind::String ||
            event.items[2].kind != JsonValue::Kind::String) {
            throw bad("an event is not [time, code, data]");
        }
        double time = event.items[0].number;
        if (!(time >= last)) throw bad("an event before the one above it");
        last = time;
        if (event.items[1].text != "o") continue;  // input, markers, resizes: nothing shown
        if (at_seconds && time > *at_seconds) stopped = true;
        if (stopped) continue;
        decoder.feed(event.items[2].text);
        result.at_seconds = time;
    }
    result.ends_seconds = last;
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
