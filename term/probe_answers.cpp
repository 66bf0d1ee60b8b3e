/*
 * Turns charset text into a setting, picks cursor reports out of typed input, and judges the
 * terminal from two such reports. The scan keeps bytes that form no report in their order, and an
 * unfinished report stays in the buffer for a later call. Nothing is remembered between calls
 * except what the caller's buffer holds.
 */
#include "term/probe_answers.h"

std::optional<CharsetSetting> parse_charset_setting(std::string_view text) {
    // The outer optional is engaged around an empty setting; std::nullopt here would mean unknown
    // text.
    if (text == "auto") return std::optional<CharsetSetting>(std::in_place);  // nothing fixed
    if (text == "cp437") return Charset::Cp437;
    if (text == "utf-8") return Charset::Utf8;
    return std::nullopt;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses a report at `at`: its length, 0 when it is not one, -1 when the
// input ends inside what may still become one.
int report_at(std::string_view s, size_t at, CursorReport& report) {
    size_t i = at;
    auto need = [&](size_t k) { return i + k <= s.size(); };
    if (!need(1) || s[i] != '\x1b') return 0;
    ++i;
    if (!need(1)) return -1;
    if (s[i] != '[') return 0;
    ++i;
    int values[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        size_t digits = 0;
        while (need(1) && is_digit(s[i])) {
            // Digits past the fifth are consumed but not counted, so 1234567 gives 12345 and the
            // int cannot overflow.
            if (digits < 5) values[part] = values[part] * 10 + (s[i] - '0');
            ++digits;
            ++i;
            if (digits > 8) return 0;
        }
        // Tested before the digit count, so input ending right after ESC [ is still unfinished,
        // not refused.
        if (!need(1)) return -1;
        if (digits == 0) return 0;
        char want = part == 0 ? ';' : 'R';
        if (s[i] != want) return 0;
        ++i;
    }
    report = {values[0], values[1]};
    return int(i - at);
}

}  // namespace

std::vector<CursorReport> take_cursor_reports(std::string& input) {
    std::vector<CursorReport> reports;
    std::string rest;
    size_t i = 0;
    while (i < input.size()) {
        CursorReport report;
        int n = report_at(input, i, report);
        if (n > 0) {
            reports.push_back(report);
            i += size_t(n);
        } else if (n < 0) {
            rest.append(input, i, std::string::npos);
            break;
        } else {
            // Gives up one byte only: in ESC ESC [ 5 ; 1 R the second ESC still starts a report.
            rest += input[i++];
        }
    }
    input.swap(rest);
    return reports;
}

TerminalProbe decide_terminal(std::optional<CursorReport> first,
                              std::optional<CursorReport> second, CharsetSetting setting,
                              Charset unknown) {
    TerminalProbe probe;
    probe.ansi = first.has_value();
    if (setting) {
        probe.charset = *setting;
    } else if (!first || !second) {
        probe.charset = unknown;
    } else {
        // Reports 5;1 and 5;1 give UTF-8, 5;1 and 5;4 code page 437.
        bool stayed = second->row == first->row && second->column == first->column;
        probe.charset = stayed ? Charset::Utf8 : Charset::Cp437;
    }
    return probe;
}
