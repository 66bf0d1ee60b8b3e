// A drop file's lines as the readers take them: split on CR LF, LF or CR
// alone, blanks after a value dropped, numbers and dates read the way
// hosts write them, texts brought into code page 437.  A line past the
// end of the file reads as empty, so that the readers decide what a
// missing line means: a default, or the file refused for that line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lines/door/drop_file.h"

class DropLines {
public:
    // `bytes` must outlive this.
    DropLines(const std::string& path, std::string_view bytes, DropCharset charset);

    int count() const { return int(lines_.size()); }
    // Line n (from 1), without its end and trailing blanks; empty past the
    // end.
    std::string_view raw(int n) const;
    // The line as text in code page 437, leading blanks dropped too.
    std::string text(int n) const;
    // The line as a whole number; none when empty or not a number.
    std::optional<long> number(int n) const;
    // mm/dd/yy (or mm/dd/yyyy, or with dashes); none when empty, all
    // zeros or no date.
    std::optional<RecordDate> date(int n) const;
    // Y or N at the line's start.
    std::optional<bool> yes(int n) const;

    // Refusals naming the file and the line.
    [[noreturn]] void fail(int n, const std::string& why) const;
    // The line must be there and a whole number.
    long required_number(int n, const char* what) const;

private:
    std::string path_;
    DropCharset charset_;
    std::vector<std::string_view> lines_;
};

// The two layouts; each fills `drop` from the lines or throws
// DropFileError.
void read_door32_sys(const DropLines& lines, DropFile& drop);
void read_door_sys(const DropLines& lines, DropFile& drop);
