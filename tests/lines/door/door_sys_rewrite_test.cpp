// DOOR.SYS back to the host: only the lines of the changed fields, each
// line's end as it was, line 14 never touched, the 31-line form without
// the lines it lacks.
#include "lines/door/door_sys_rewrite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Builds a DOOR.SYS on disk, has rewrite_door_sys carry the difference between two user records
// back into it, and checks what the file then holds. changed_fields compares the records, and its
// result goes to the rewrite together with the newer record. The records start with the same phone
// and birth date, so a case differs only in what it sets. The first test compares the whole file,
// which also shows that the untouched lines survive; the second looks for one converted line.
std::vector<std::string> door_sys(size_t count) {
    std::vector<std::string> lines;
    for (size_t n = 1; n <= count; ++n) lines.push_back("line" + std::to_string(n));
    lines[10] = "Springfield, IL";
    lines[11] = "217 555-0101";
    lines[13] = "SECRET";
    if (count >= 32) lines[31] = "04/15/71";
    return lines;
}

void write(const std::string& path, const std::string& bytes, mode_t mode) {
    // The temporary stream closes at the end of this statement, so the bytes are written before
    // the mode is set.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

UserRecord with(const std::string& city, const std::string& state) {
    UserRecord r;
    r.city().assign(city);
    r.state().assign(state);
    r.voice_phone().assign("217 555-0101");
    r.set_birth_date({15, 4, 71});
    return r;
}

TEST(DoorSysRewrite, OnlyTheChangedFieldsLinesWithTheirEnds) {
    struct Case {
        const char* name;
        UserRecord before;
        UserRecord after;
        size_t lines;
        std::string end;
        // Line numbers counted from 1, compared in order with what the rewrite returns.
        std::vector<int> written;
        std::vector<std::pair<int, std::string>> expected;  // lines that change
    };
    UserRecord moved = with("Bremen", "HB");
    UserRecord no_state = with("Lewisville", "");
    UserRecord phone = with("Springfield", "IL");
    phone.voice_phone().assign("0421 12345");
    // 1 February, which the file must show month first, as 02/01/80.
    phone.set_birth_date({1, 2, 80});
    std::vector<Case> cases = {
        {"a new city and state, CR LF", with("Springfield", "IL"), moved, 52, "\r\n", {11},
         {{11, "Bremen, HB"}}},
        {"a city without a state, LF alone", with("Springfield", "IL"), no_state, 52, "\n",
         {11}, {{11, "Lewisville"}}},
        {"a phone and the birth date", with("Springfield", "IL"), phone, 52, "\r\n", {12, 32},
         {{12, "0421 12345"}, {32, "02/01/80"}}},
        {"the birth date in the 31-line form, which has no line 32", with("Springfield", "IL"),
         phone, 31, "\r\n", {12}, {{12, "0421 12345"}}},
        {"nothing changed", with("Springfield", "IL"), with("Springfield", "IL"), 52, "\r\n", {},
         {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir / "DOOR.SYS";
        std::vector<std::string> lines = door_sys(c.lines);
        std::string bytes;
        for (const std::string& line : lines) bytes += line + c.end;
        bytes += "\x1a";  // a DOS end mark, kept
        write(path, bytes, 0640);
        std::vector<int> written =
            rewrite_door_sys(path, changed_fields(c.before, c.after), c.after, DropCharset::Cp437);
        EXPECT_EQ(written, c.written);
        for (const auto& [n, text] : c.expected) lines[size_t(n - 1)] = text;
        std::string want;
        for (const std::string& line : lines) want += line + c.end;
        want += "\x1a";
        EXPECT_EQ(read_file(path), want);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the host's mode is kept";
    }
}

TEST(DoorSysRewrite, NamesInUtf8WhereTheHostWritesThem) {
    TempDir dir;
    std::string path = dir / "DOOR.SYS";
    std::string bytes;
    for (const std::string& line : door_sys(52)) bytes += line + "\r\n";
    write(path, bytes, 0600);
    UserRecord after = with("K\x94ln", "NRW");  // code page 437 in the record
    rewrite_door_sys(path, changed_fields(with("Springfield", "IL"), after), after,
                     DropCharset::Utf8);
    // 0x94 is o with an umlaut in code page 437 and C3 B6 in UTF-8. The line ends on both sides
    // make the match cover the whole line.
    EXPECT_NE(read_file(path).find("\r\nK\xc3\xb6ln, NRW\r\n"), std::string::npos);
}

}  // namespace
