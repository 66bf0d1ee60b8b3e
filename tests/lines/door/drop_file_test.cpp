// The drop-file readers against files written the way hosts write them,
// each sample named by its kind and its quirk, and against broken files.
#include "lines/door/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds drop files built in memory to parse_drop_file and checks the DropFile it returns or the
// DropFileError it throws. The helpers make the bytes: door_sys_52 gives a good DOOR.SYS, edited
// and first alter or shorten it, and joined adds the line ends. The samples table pairs such bytes
// with the values expected from them, and one loop checks every sample. Further tests cover the
// remaining DOOR.SYS fields, the password line and the wording of refusals. The last one goes
// through read_drop_file with a path that does not exist.
std::string joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string out;
    for (const std::string& line : lines) out += line + end;
    return out;
}

// A DOOR.SYS of 52 lines as the classic layout gives it; `edit` changes
// lines by number before it is written.
std::vector<std::string> door_sys_52() {
    // The tests lean on these positions: 1 port, 4 node, 10 name, 11 city and state, 14 password,
    // 15 level, 19 minutes left, 20 graphics, 25 expiration, 26 record number, 32 birth date, 36
    // alias. Adding or dropping an entry shifts all that follow it.
    return {"COM1:", "38400", "8", "3", "38400", "Y", "N", "Y", "Y", "Ann Example",
            "Springfield, IL", "217 555-0101", "217 555-0102", "SECRETPW", "110", "57",
            "12/01/26", "2700", "45", "GR", "24", "N", "1,2,3", "1", "12/31/27", "42", "Z",
            "0", "0", "0", "9999", "04/15/71", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop",
            "Annie", "00:00", "Y", "N", "Y", "7", "0", "12/01/26", "20:15", "19:10", "99",
            "0", "0", "0", "A comment", "3", "12"};
}

// Line numbers count from 1, so 0 must not be passed. A number past the end lengthens the file
// with empty lines up to it. The list is taken by value, so the caller's own stays as it was.
std::vector<std::string> edited(std::vector<std::string> lines,
                                const std::vector<std::pair<int, std::string>>& changes) {
    for (const auto& [n, text] : changes) {
        if (size_t(n) > lines.size()) lines.resize(size_t(n));
        lines[size_t(n - 1)] = text;
    }
    return lines;
}

// Meant for cutting: an n beyond the size would add empty lines instead.
std::vector<std::string> first(std::vector<std::string> lines, size_t n) {
    lines.resize(n);
    return lines;
}

// The samples fill this by position, so a field put in the middle shifts the values after it. City
// and state stand last with defaults because the DOOR32.SYS samples leave them out.
struct Sample {
    const char* name;  // its kind and its quirk
    std::string file_name;
    std::string bytes;
    DropCharset charset = DropCharset::Cp437;
    // What the reader must make of it.
    DropKind kind;
    DropLineType line_type;
    // -1 where no socket is handed over, which holds for local and serial lines and can hold for
    // line type Socket too.
    int socket;
    uint32_t record_number;
    std::string real_name;  // code page 437
    std::string alias;
    int minutes_left;
    DropEmulation emulation;
    int node;
    std::string city = "";
    std::string state = "";
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    // The plain case, showing which line feeds which field: 1 is the line type, 2 the socket, 5
    // the record number, 6 the real name, 7 the alias, 9 the minutes, 10 the emulation and 11 the
    // node.
    s.push_back({"DOOR32.SYS, CR LF, a telnet socket, the host's name and version on line 4",
                 "DOOR32.SYS",
                 joined({"2", "7", "115200", "Example Host 3.20 (Linux)", "17", "Ann Example",
                         "Annie", "110", "45", "1", "3"},
                        "\r\n"),
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Socket, 7, 17,
                 "Ann Example", "Annie", 45, DropEmulation::Ansi, 3});
    s.push_back({"door32.sys in lower case, LF alone, blanks after the values", "door32.sys",
                 joined({"0  ", "0", "0", "Host", "5 ", "Bob Local ", "Bob  ", "10", "60 ", "1",
                         "1   "},
                        "\n"),
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Local, -1, 5, "Bob Local",
                 "Bob", 60, DropEmulation::Ansi, 1});
    // The line type stays Socket even without one, so the type alone does not tell whether there
    // is a descriptor to use.
    s.push_back({"DOOR32.SYS, socket -1 with line type 2 (no socket handed over)",
                 "Door32.Sys",
                 joined({"2", "-1", "38400", "Host", "8", "Cy Sock", "Cy", "20", "30", "1", "2"},
                        "\r\n"),
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Socket, -1, 8, "Cy Sock", "Cy",
                 30, DropEmulation::Ansi, 2});
    s.push_back({"DOOR32.SYS, code page 437 bytes in the names, lines 10 and 11 missing",
                 "DOOR32.SYS",
                 joined({"1", "1", "2400", "Host", "9", "J\x81rgen M\x94ller", "J\x81rgen", "30",
                         "15"},
                        "\r\n"),
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Serial, -1, 9,
                 "J\x81rgen M\x94ller", "J\x81rgen", 15, DropEmulation::Ansi, 0});
    // C3 BC becomes 0x81, its place in code page 437. E2 98 83 has no place there and becomes one
    // question mark, not three. The empty alias takes the real name after this conversion.
    s.push_back({"DOOR32.SYS, UTF-8 names (--charset utf-8), AVATAR, an empty alias",
                 "DOOR32.SYS",
                 joined({"2", "5", "0", "Host", "4", "J\xc3\xbcrgen \xe2\x98\x83", "", "30", "15",
                         "2", "4"},
                        "\n"),
                 DropCharset::Utf8, DropKind::Door32, DropLineType::Socket, 5, 4,
                 "J\x81rgen ?", "J\x81rgen ?", 15, DropEmulation::Avatar, 4});
    // Words where these numbers belong give 0 and do not refuse the file, unlike a word for the
    // line type or the minutes. Emulation 3 is read as ANSI.
    s.push_back({"DOOR32.SYS, a word where the record number and the node belong, RIP",
                 "DOOR32.SYS",
                 joined({"0", "0", "fast", "Host", "none", "Dee", "Dee", "high", "20", "3", "x"},
                        "\r\n"),
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Local, -1, 0, "Dee", "Dee",
                 20, DropEmulation::Ansi, 0});
    // Minutes below zero are raised to 0, so -5 gives 0. The end mark follows the last line end
    // and must not disturb the fields before it.
    s.push_back({"DOOR32.SYS, emulation 0 (ASCII), negative minutes, a DOS end-of-file mark",
                 "DOOR32.SYS",
                 joined({"0", "0", "0", "Host", "2", "Eve", "Eve", "10", "-5", "0", "1"}, "\r\n") +
                     "\x1a",
                 DropCharset::Cp437, DropKind::Door32, DropLineType::Local, -1, 2, "Eve", "Eve",
                 0, DropEmulation::Ascii, 1});
    s.push_back({"DOOR.SYS, 52 lines, CR LF, \"City, ST\" on line 11", "DOOR.SYS",
                 joined(door_sys_52(), "\r\n"), DropCharset::Cp437, DropKind::DoorSys,
                 DropLineType::Serial, -1, 42, "Ann Example", "Annie", 45, DropEmulation::Ansi, 3,
                 "Springfield", "IL"});
    s.push_back({"DOOR.SYS, 52 lines, LF alone, COM0: (local), the city alone on line 11",
                 "door.sys",
                 joined(edited(door_sys_52(), {{1, "COM0:"}, {11, "Lewisville"}}), "\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Local, -1, 42,
                 "Ann Example", "Annie", 45, DropEmulation::Ansi, 3, "Lewisville", ""});
    // Splitting at the first comma would give the city "St. Louis". The blank after MO is trimmed
    // as well.
    s.push_back({"DOOR.SYS, a comma inside the city: the state is after the last one",
                 "DOOR.SYS",
                 joined(edited(door_sys_52(), {{11, "St. Louis, Mo, MO "}}), "\r\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Serial, -1, 42,
                 "Ann Example", "Annie", 45, DropEmulation::Ansi, 3, "St. Louis, Mo", "MO"});
    s.push_back({"DOOR.SYS, the older 31 lines: no alias line, the name is the alias",
                 "DOOR.SYS",
                 joined(first(door_sys_52(), 31), "\r\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Serial, -1, 42,
                 "Ann Example", "Ann Example", 45, DropEmulation::Ansi, 3, "Springfield", "IL"});
    s.push_back({"DOOR.SYS, NG with line 39 saying ANSI in NG mode", "DOOR.SYS",
                 joined(edited(door_sys_52(), {{20, "NG"}, {39, "Y"}}), "\r\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Serial, -1, 42,
                 "Ann Example", "Annie", 45, DropEmulation::Ansi, 3, "Springfield", "IL"});
    s.push_back({"DOOR.SYS, 7E (a 7-bit caller), the trailing lines cut at 40", "DOOR.SYS",
                 joined(first(edited(door_sys_52(), {{20, "7E"}}), 40), "\r\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Serial, -1, 42,
                 "Ann Example", "Annie", 45, DropEmulation::Ascii, 3, "Springfield", "IL"});
    // The name gives no hint, so the 52 lines have to; the five-line DROP.TXT further down is
    // refused.
    s.push_back({"DOOR.SYS under another name, told by its line count", "CALLER.DAT",
                 joined(door_sys_52(), "\r\n"), DropCharset::Cp437, DropKind::DoorSys,
                 DropLineType::Serial, -1, 42, "Ann Example", "Annie", 45, DropEmulation::Ansi, 3,
                 "Springfield", "IL"});
    // The node falls back to 0 for a word. The city keeps its 0x94 byte, as the file is already in
    // code page 437.
    s.push_back({"DOOR.SYS, \"COM1\" without its colon, a word for the node, code page 437 city",
                 "DOOR.SYS",
                 joined(edited(door_sys_52(), {{1, "COM1"}, {4, "one"}, {11, "K\x94ln, NRW"}}),
                        "\r\n"),
                 DropCharset::Cp437, DropKind::DoorSys, DropLineType::Serial, -1, 42,
                 "Ann Example", "Annie", 45, DropEmulation::Ansi, 0, "K\x94ln", "NRW"});
    return s;
}

TEST(DropFile, ReadsEveryHostWrittenSample) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        // The directory in front shows that the kind is found from a full path, in whatever case
        // the name is written.
        DropFile d = parse_drop_file("/run/" + s.file_name, s.bytes, s.charset);
        // The enums are compared as int so that a mismatch prints as plain numbers.
        EXPECT_EQ(int(d.kind), int(s.kind));
        EXPECT_EQ(int(d.line_type), int(s.line_type));
        EXPECT_EQ(d.socket, s.socket);
        EXPECT_EQ(d.record_number, s.record_number);
        EXPECT_EQ(d.real_name, s.real_name);
        EXPECT_EQ(d.alias, s.alias);
        EXPECT_EQ(d.minutes_left, s.minutes_left);
        EXPECT_EQ(int(d.emulation), int(s.emulation));
        EXPECT_EQ(d.node, s.node);
        EXPECT_EQ(d.city, s.city);
        EXPECT_EQ(d.state, s.state);
    }
}

TEST(DropFile, DoorSysFieldsBeyondTheNames) {
    DropFile d = parse_drop_file("DOOR.SYS", joined(door_sys_52(), "\r\n"), DropCharset::Cp437);
    EXPECT_EQ(d.voice_phone, "217 555-0101");
    EXPECT_EQ(d.data_phone, "217 555-0102");
    // ASSERT and not EXPECT, because the next line dereferences the optional, which is undefined
    // when it is empty.
    ASSERT_TRUE(d.level);
    EXPECT_EQ(*d.level, 110);
    ASSERT_TRUE(d.expiration);
    EXPECT_EQ(*d.expiration, (RecordDate{31, 12, 27}));
    ASSERT_TRUE(d.birth_date);
    EXPECT_EQ(*d.birth_date, (RecordDate{15, 4, 71}));
    EXPECT_EQ(d.screen_length, 24);
    EXPECT_EQ(d.baud, 38400u);

    // Dates as hosts write them besides mm/dd/yy: four-digit years, dashes;
    // all zeros and words are no date.
    struct DateCase {
        const char* text;
        std::optional<RecordDate> date;
    };
    // The month comes first, so 13/01/71 is no date and is not turned round to 13 January. A year
    // of four digits keeps its last two, 1971 giving 71, and single digits are enough.
    for (const DateCase& c : std::vector<DateCase>{{"04/15/1971", RecordDate{15, 4, 71}},
                                                   {"04-15-71", RecordDate{15, 4, 71}},
                                                   {"00/00/00", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"never", std::nullopt},
                                                   {"13/01/71", std::nullopt},
                                                   {"1/2/3", RecordDate{2, 1, 3}}}) {
        SCOPED_TRACE(c.text);
        DropFile b = parse_drop_file(
            "DOOR.SYS", joined(edited(door_sys_52(), {{32, c.text}}), "\r\n"), DropCharset::Cp437);
        EXPECT_EQ(b.birth_date, c.date);
    }
}

// Nothing the reader hands out or says holds line 14, whatever it holds.
TEST(DropFile, TheDoorSysPasswordLineIsNeverRead) {
    std::string bytes = joined(edited(door_sys_52(), {{14, "HUNTER2XYZ"}}), "\r\n");
    DropFile d = parse_drop_file("DOOR.SYS", bytes, DropCharset::Cp437);
    std::string described = describe_drop_file(d);
    EXPECT_EQ(described.find("HUNTER2XYZ"), std::string::npos) << described;
    // Looks in the fields themselves as well, since the description need not show every one of
    // them.
    for (const std::string* field : {&d.real_name, &d.alias, &d.city, &d.state, &d.voice_phone,
                                     &d.data_phone, &d.host_software}) {
        EXPECT_EQ(field->find("HUNTER2"), std::string::npos);
    }
    // A broken file's reason names the line, never the password.
    std::string broken = joined(edited(door_sys_52(), {{14, "HUNTER2XYZ"}, {19, "lots"}}), "\r\n");
    try {
        parse_drop_file("DOOR.SYS", broken, DropCharset::Cp437);
        ADD_FAILURE() << "a word for the minutes was taken";
    } catch (const DropFileError& e) {
        EXPECT_EQ(std::string(e.what()).find("HUNTER2"), std::string::npos) << e.what();
    }
}

TEST(DropFile, RefusesWhatItCannotUseNamingFileAndLine) {
    struct Broken {
        const char* name;
        std::string file_name;
        std::string bytes;
        const char* reason;  // the start of what() after the file's name
    };
    std::vector<Broken> cases = {
        {"DOOR32.SYS without minutes left", "DOOR32.SYS",
         joined({"0", "0", "0", "Host", "1", "Ann", "Ann", "10"}, "\r\n"),
         " line 9: missing (minutes left)"},
        {"DOOR32.SYS with a word for the line type", "DOOR32.SYS",
         joined({"telnet", "5", "0", "Host", "1", "Ann", "Ann", "10", "30", "1", "1"}, "\r\n"),
         " line 1: \"telnet\" is not a number"},
        {"DOOR32.SYS with line type 7", "DOOR32.SYS",
         joined({"7", "5", "0", "Host", "1", "Ann", "Ann", "10", "30", "1", "1"}, "\r\n"),
         " line 1: line type 7"},
        {"DOOR32.SYS of type 2 with no socket number", "DOOR32.SYS",
         joined({"2", "", "0", "Host", "1", "Ann", "Ann", "10", "30", "1", "1"}, "\r\n"),
         " line 2: \"\" is not a number"},
        {"DOOR32.SYS with both names empty", "DOOR32.SYS",
         joined({"0", "0", "0", "Host", "1", "  ", "", "10", "30", "1", "1"}, "\r\n"),
         " line 7: no name"},
        {"DOOR32.SYS with a word for the minutes", "DOOR32.SYS",
         joined({"0", "0", "0", "Host", "1", "Ann", "Ann", "10", "plenty", "1", "1"}, "\r\n"),
         " line 9: \"plenty\" is not a number"},
        {"DOOR.SYS cut before the name", "DOOR.SYS", joined({"COM1:", "2400", "8", "1"}, "\r\n"),
         " line 10: missing"},
        {"DOOR.SYS without minutes left", "DOOR.SYS",
         joined(first(door_sys_52(), 18), "\r\n"),
         " line 19: missing (minutes left)"},
        {"an empty file named DOOR32.SYS", "DOOR32.SYS", "", " line 1: missing"},
        {"a file of 5 lines under another name", "DROP.TXT",
         joined({"1", "2", "3", "4", "5"}, "\n"),
         ": neither DOOR32.SYS nor DOOR.SYS"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse_drop_file("/bbs/node1/" + c.file_name, c.bytes, DropCharset::Cp437);
            ADD_FAILURE() << "taken";
        } catch (const DropFileError& e) {
            // The reasons start with a blank or a colon because they are joined straight to the
            // path.
            std::string expected = "/bbs/node1/" + c.file_name + c.reason;
            // Only the start is compared, so the wording after it may change without breaking the
            // test.
            EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
            // The message must stay on one line, even though it can quote what the file holds.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(DropFile, ReadsFromDiskAndRefusesAMissingFile) {
    // A missing file raises the same type as a malformed one, so one handler catches both.
    EXPECT_THROW(read_drop_file("/nonexistent/DOOR32.SYS"), DropFileError);
}

}  // namespace
