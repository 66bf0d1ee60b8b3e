/*
 * Holds both ends of a line protocol: builders for the tools' requests, the dispatcher that
 * carries a request out on a SysopTarget, and the readers of its answers. Free text passes through
 * single_line() when written and again when received, so it cannot break the rule of one line each
 * way. The screen travels as hex because a raw cell byte could itself be a line end.
 */
#include "sysop/sysop_requests.h"

#include <charconv>

namespace {

// The request's word and the rest after one blank.
std::pair<std::string_view, std::string_view> split(std::string_view request) {
    // Only the first blank divides, so a message keeps its own blanks. A word alone has an empty
    // rest.
    size_t blank = request.find(' ');
    if (blank == std::string_view::npos) return {request, {}};
    return {request.substr(0, blank), request.substr(blank + 1)};
}

}  // namespace

std::optional<int> parse_minutes(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int sign = 1;
    // The sign is taken off by hand because from_chars does not accept a leading plus. "-90"
    // becomes sign -1 and value 90.
    if (text[0] == '+' || text[0] == '-') {
        sign = text[0] == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "15x"; a number too large for an int comes back
    // as an error in ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    // More than a day either way is a typing mistake.
    if (value > 24 * 60) return std::nullopt;
    return sign * value;
}

std::string answer_sysop_request(std::string_view request, SysopTarget& target) {
    auto [word, rest] = split(request);
    if (word == "status") return encode_node_status(target.status());
    if (word == "time") {
        std::optional<int> minutes = parse_minutes(rest);
        if (!minutes) return "error not a number of minutes: " + single_line(rest);
        std::string error;
        if (!target.add_minutes(*minutes, error)) return "error " + error;
        // The status is asked for again after the change, so the answer holds the new time left.
        return "ok " + std::to_string(target.status().time_left);
    }
    if (word == "kick") {
        target.end_call(single_line(rest));
        return "ok";
    }
    if (word == "send") {
        if (rest.empty()) return "error no text to send";
        target.add_message(single_line(rest));
        return "ok";
    }
    return "error unknown request: " + single_line(word);
}

std::string status_request() { return "status"; }

std::string time_request(int minutes) {
    // The sign is written even for zero, which goes out as "time +0".
    return std::string("time ") + (minutes < 0 ? "-" : "+") +
           std::to_string(minutes < 0 ? -minutes : minutes);
}

std::string kick_request(std::string_view words) {
    return words.empty() ? std::string("kick") : "kick " + single_line(words);
}

std::string send_request(std::string_view text) { return "send " + single_line(text); }

std::string screen_request() { return "screen"; }

std::string screen_answer(const LocalScreen& screen) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "ok ";
    // Room for the whole answer and the line end that the serving side appends, so the string need
    // not grow cell by cell.
    out.reserve(SCREEN_ANSWER_BYTES);
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) {
            const ScreenCell& cell = screen.cell0(c, r);
            // Character first, then attribute, high digit first: 'A' with attribute 0x1f is sent
            // as "411f". The reader below relies on this order.
            for (uint8_t b : {cell.ch, cell.attr}) {
                out += HEX[b >> 4];
                out += HEX[b & 15];
            }
        }
    }
    return out;
}

std::optional<std::vector<ScreenCell>> cells_in_screen_answer(std::string_view answer) {
    constexpr size_t CELLS = size_t(LocalScreen::COLS * LocalScreen::ROWS);
    // The size must match exactly: 3 + 4 * 2000 = 8003 characters for 80 x 25, with the line end
    // already removed. This also keeps the indexing below in range.
    if (answer.substr(0, 3) != "ok " || answer.size() != 3 + 4 * CELLS) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<ScreenCell> cells(CELLS);
    // i counts bytes, two to a cell. For i = 3 the digits are at 9 and 10, and they give the
    // attribute of cell 1.
    for (size_t i = 0; i < 2 * CELLS; ++i) {
        int high = nibble(answer[3 + 2 * i]);
        int low = nibble(answer[4 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        auto b = uint8_t(high << 4 | low);
        (i % 2 == 0 ? cells[i / 2].ch : cells[i / 2].attr) = b;
    }
    return cells;
}

std::optional<int> minutes_in_answer(std::string_view answer) {
    // The blank is part of the match, so the bare "ok" of a kick or send gives none. "ok -1" is
    // read as -1, the status's value for no limit.
    if (answer.substr(0, 3) != "ok ") return std::nullopt;
    answer.remove_prefix(3);
    int value = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    if (ec != std::errc() || end != answer.data() + answer.size()) return std::nullopt;
    return value;
}
