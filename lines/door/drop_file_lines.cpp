/*
 * Splits a drop file's bytes once, in the constructor, and answers each later question about line
 * n from the views kept then. raw() checks the range and cuts the end; the getters for texts,
 * numbers, dates and yes or no trim what it returns, so a missing line comes out as an empty text
 * or as no value. Refusals go through fail(), which adds the path and line number. The bytes must
 * stay unchanged while the object is in use.
 */
#include "lines/door/drop_file_lines.h"

#include <cstdlib>

#include "host/cp437.h"

namespace {

// A zero byte counts as blank, so values padded with zeros trim like those padded with spaces.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\0'; }

std::string_view trimmed_end(std::string_view s) {
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trimmed(std::string_view s) {
    s = trimmed_end(s);
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    return s;
}

// A host's UTF-8 names into the records' code page 437: a character it
// lacks becomes '?', a broken sequence its bytes as code page 437.
std::string utf8_into_cp437(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        char32_t cp = 0;
        int used = decode_utf8(text, &cp);
        if (used <= 0) {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        std::optional<uint8_t> byte = unicode_to_cp437(cp);
        // Code page 437 has pictures below 32. A character that maps there becomes '?', since
        // text() would take the byte for a control and blank it.
        out += byte && *byte >= 32 ? char(*byte) : '?';
        text.remove_prefix(size_t(used));
    }
    return out;
}

}  // namespace

DropLines::DropLines(const std::string& path, std::string_view bytes, DropCharset charset)
    : path_(path), charset_(charset) {
    // A DOS end-of-file mark ends the text.
    if (size_t eof = bytes.find('\x1a'); eof != std::string_view::npos) {
        bytes = bytes.substr(0, eof);
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines_.push_back(bytes.substr(start));
            break;
        }
        lines_.push_back(bytes.substr(start, end - start));
        start = end + 1;
        // "A\r\r\nB" gives "A", an empty line and "B": the second CR pairs with the LF. Empty
        // lines in the middle are kept, as the layouts go by line number.
        if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
    }
    // Blank lines after the last value are no lines of the file.
    while (!lines_.empty() && trimmed(lines_.back()).empty()) lines_.pop_back();
}

std::string_view DropLines::raw(int n) const {
    if (n < 1 || n > count()) return {};
    return trimmed_end(lines_[size_t(n - 1)]);
}

std::string DropLines::text(int n) const {
    std::string_view line = trimmed(raw(n));
    std::string out;
    if (charset_ == DropCharset::Utf8) {
        out = utf8_into_cp437(line);
    } else {
        out.assign(line);
    }
    // Control bytes are no part of a name: they would go to the caller's
    // terminal as controls.
    for (char& c : out) {
        if (uint8_t(c) < 32 || c == 127) c = ' ';
    }
    return out;
}

std::optional<long> DropLines::number(int n) const {
    std::string_view line = trimmed(raw(n));
    if (line.empty() || line.size() > 12) return std::nullopt;
    // strtol needs a terminated string, and a view into the file's bytes is not one.
    std::string digits(line);
    char* end = nullptr;
    long value = std::strtol(digits.c_str(), &end, 10);
    // The number must fill the line: "60 min" stops at the blank and gives none. A sign is
    // accepted, so "-5" comes back as -5 and a caller that needs a range has to clamp it.
    if (end == digits.c_str() || *end != '\0') return std::nullopt;
    return value;
}

std::optional<RecordDate> DropLines::date(int n) const {
    std::string_view line = trimmed(raw(n));
    int parts[3] = {};
    int digits[3] = {};
    int part = 0;
    for (char c : line) {
        if (c >= '0' && c <= '9') {
            // Four digits at most in each part, which also keeps the sums far from overflow.
            if (digits[part] == 4) return std::nullopt;
            parts[part] = parts[part] * 10 + (c - '0');
            ++digits[part];
        } else if ((c == '/' || c == '-' || c == '.') && part < 2 && digits[part] > 0) {
            ++part;
        } else {
            return std::nullopt;
        }
    }
    // All three parts are needed, and the year may have one, two or four digits.
    if (part != 2 || digits[2] == 0 || digits[2] == 3) return std::nullopt;
    int month = parts[0], day = parts[1], year = parts[2];
    if (month == 0 && day == 0) return std::nullopt;  // "00/00/00": none
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    // The century is dropped: "07/04/1985" and "07-04-85" both give day 4, month 7, year 85.
    return RecordDate{uint8_t(day), uint8_t(month), uint8_t(year % 100)};
}

std::optional<bool> DropLines::yes(int n) const {
    std::string_view line = trimmed(raw(n));
    if (line.empty()) return std::nullopt;
    if (line.front() == 'Y' || line.front() == 'y') return true;
    if (line.front() == 'N' || line.front() == 'n') return false;
    return std::nullopt;
}

void DropLines::fail(int n, const std::string& why) const {
    throw DropFileError(path_ + " line " + std::to_string(n) + ": " + why);
}

long DropLines::required_number(int n, const char* what) const {
    // A missing line would read as empty and be reported as "" not being a number; this message
    // says where the file ends instead.
    if (n > count()) {
        fail(n, std::string("missing (") + what + "); the file ends at line " +
                    std::to_string(count()));
    }
    std::optional<long> value = number(n);
    if (!value) {
        std::string shown(trimmed(raw(n)).substr(0, 20));
        fail(n, "\"" + cp437_to_utf8(shown) + "\" is not a number (" + what + ")");
    }
    return *value;
}
