// A call on record end to end: the console's call on a pseudo-terminal with
// `[system] record_calls = true`, a field changed; the recording played by
// our decoder against what pyte made of the caller's own bytes, accepted by
// Debian's asciinema, drawn by `snapshot` into a picture whose pixels are
// the cells' colours; an old recording gone at the call's start.  Then
// snapshot's other sources and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "app/screen_png.h"
#include "host/records.h"
#include "call/call_recording.h"
#include "system/node_socket.h"
#include "system/record_file.h"
#include "tests/support/eventually.h"
#include "tests/support/pty_session.h"
#include "tests/support/pyte_recording.h"
#include "tests/support/system_dir.h"

namespace {

constexpr const char* kCityDown = "\x1b[B";  // Alias -> City

// A picture as tests/support/png_pixels.py reads it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;  // six hex digits a pixel
    std::string pixel(int x, int y) const { return rows[size_t(y)].substr(size_t(x) * 6, 6); }
};

Picture read_picture(const std::string& path) {
    TempDir io;
    std::string command = "/usr/bin/python3 " PELORAND_SOURCE_DIR "/tests/support/png_pixels.py " +
                          shell_quote(path) + " > " + io / "out";
    Picture picture;
    if (std::system(command.c_str()) != 0) return picture;
    std::istringstream in(read_file(io / "out"));
    in >> picture.width >> picture.height;
    std::string row;
    while (in >> row) picture.rows.push_back(row);
    return picture;
}

// The VGA colours of the code page 437 font's palette.
std::string vga(int colour) {
    static const char* const COLOURS[16] = {
        "000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
        "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"};
    return COLOURS[colour & 15];
}

// Every cell whose glyph fills it (a full block) or leaves it empty (a
// blank) is that one colour in every pixel; a failure names the first cell
// that is not.  Returns how many cells were checked.
int check_solid_cells(const Picture& picture, const LocalScreen& screen) {
    int checked = 0;
    for (int r = 0; r < LocalScreen::ROWS; ++r) {
        for (int c = 0; c < LocalScreen::COLS; ++c) {
            const ScreenCell& cell = screen.cell0(c, r);
            std::string want;
            if (cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF) {
                want = vga(cell.attr >> 4 & 7);
            } else if (cell.ch == 0xDB) {
                want = vga(cell.attr & 15);
            } else {
                continue;
            }
            ++checked;
            for (int y = 0; y < PNG_CELL_HEIGHT; ++y) {
                for (int x = 0; x < PNG_CELL_WIDTH; ++x) {
                    std::string got = picture.pixel(c * PNG_CELL_WIDTH + x, r * PNG_CELL_HEIGHT + y);
                    if (got != want) {
                        ADD_FAILURE() << "cell " << c + 1 << "," << r + 1 << " (byte " << int(cell.ch)
                                      << ", attribute " << int(cell.attr) << ") pixel " << x << ","
                                      << y << " is " << got << ", not " << want;
                        return checked;
                    }
                }
            }
        }
    }
    return checked;
}

struct RecordedCall : ::testing::Test, SystemDir {
    void SetUp() override {
        ASSERT_EQ(init().status, 0);
        ASSERT_EQ(pel({"user", "add", "Anna Berg", "--password-stdin", "--set", "city=Bergen"},
                      "Tulpe-Sec3\n")
                      .status,
                  0);
        set("record_calls", "true");
    }
    std::vector<std::string> recordings() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(sys + "/calls", ec)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// `asciinema cat FILE`'s exit status and output; it reads its keys from the
// terminal, so it runs on one.
int asciinema_cat(const std::string& cast, std::string& output) {
    PtySession pty({"/usr/bin/asciinema", "cat", cast}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    int status = pty.wait_exit(20000);
    output = pty.output();
    return status;
}

// What pyte makes of everything the caller received, against the screen
// the recording played by our decoder ends on: empty when they agree.
std::string compare_with_caller(const std::string& caller_bytes, const LocalScreen& played) {
    PyteRecording pyte;
    pyte.new_screen(LocalScreen::COLS, LocalScreen::ROWS, Charset::Utf8);
    pyte.frame(caller_bytes, played, UF_ANSI, "the caller's screen");
    return pyte.check();
}

}  // namespace

TEST_F(RecordedCall, PlaysBackToTheCallersScreenAndDrawsIt) {
    // A recording from long ago and one of yesterday: the first goes at
    // the call's start, after keep_recordings_days (30).
    ASSERT_EQ(::mkdir((sys + "/calls").c_str(), 0700), 0);
    std::string old_one = sys + "/calls/1-20200101-120000.cast";
    std::string recent = sys + "/calls/1-20200102-120000.cast";
    write_file(old_one, "old");
    write_file(recent, "recent");
    std::time_t now = std::time(nullptr);
    utimbuf long_ago{now - 31 * 86400, now - 31 * 86400};
    utimbuf yesterday{now - 86400, now - 86400};
    ASSERT_EQ(utime(old_one.c_str(), &long_ago), 0);
    ASSERT_EQ(utime(recent.c_str(), &yesterday), 0);

    PtySession pty({PELORAND_BINARY, "--system", sys, "local", "--user", "anna berg"},
                   {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm"});
    ASSERT_TRUE(pty.wait_for("Password:")) << pty.output();
    pty.send("Tulpe-Sec3\r");
    ASSERT_TRUE(pty.wait_for("Ansi Mode", 10000)) << pty.output();
    // A spy watches while the field is changed: the call stays on record.
    UniqueFd spy = connect_node(sys, 1);
    ASSERT_TRUE(spy);
    ASSERT_TRUE(write_socket_all(spy.get(), "spy 80 25 utf-8\n", 3000));
    EXPECT_EQ(read_socket_line(spy.get(), 3000).value_or("no answer"), "ok");
    pty.send(kCityDown);
    pty.drain(200);
    pty.send("\r");
    pty.drain(200);
    pty.send(std::string(30, '\b') + "Bonn");
    pty.drain(200);
    pty.send("\r");
    ASSERT_TRUE(pty.wait_for("Bonn")) << pty.output();

    std::vector<std::string> files = recordings();
    ASSERT_EQ(files.size(), 2u) << "the old recording stays, or the call has none";
    EXPECT_EQ(files[0], "1-20200102-120000.cast");
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(1-\d{8}-\d{6}\.cast)"))) << files[1];
    std::string cast = sys + "/calls/" + files[1];
    struct stat st {};
    ASSERT_EQ(::stat(cast.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string header = read_file(cast).substr(0, read_file(cast).find('\n'));
    std::smatch start;
    ASSERT_TRUE(std::regex_match(header, start,
                                 std::regex(R"(\{"version": 2, "width": 80, "height": 25, )"
                                            R"("timestamp": (\d+), "title": "Node 1, console"\})")))
        << header;
    EXPECT_LE(std::abs(std::stoll(start[1]) - (long long)now), 60) << header;

    // The screen the recording ends on now is the one the caller has: the
    // footer may turn meanwhile, so both are read again until they agree.
    std::string difference;
    LocalScreen last;
    bool same = eventually([&] {
        pty.drain(100);
        RecordingScreen played = play_recording(read_file(cast), std::nullopt);
        difference = compare_with_caller(pty.output(), played.screen);
        last = played.screen;
        return difference.empty();
    });
    ASSERT_TRUE(same) << difference;
    EXPECT_NE(last.row_bytes(6).find("Bonn"), std::string::npos) << last.row_bytes(6);

    // The spy goes; the bar moves down to State, and that is on record too.
    spy.reset();
    pty.drain(300);
    pty.send(kCityDown);
    same = eventually([&] {
        pty.drain(100);
        RecordingScreen played = play_recording(read_file(cast), std::nullopt);
        difference = compare_with_caller(pty.output(), played.screen);
        return difference.empty() && !(played.screen == last);
    });
    ASSERT_TRUE(same) << difference;

    // Debian's asciinema reads it whole.
    std::string said;
    EXPECT_EQ(asciinema_cat(cast, said), 0) << said;

    // The picture of its end: the font's 8 x 16 cells, each blank or full
    // block in its colour.
    std::string png = dir / "end.png";
    CommandResult shot = pel({"snapshot", "--cast", cast, "--png", png});
    ASSERT_EQ(shot.status, 0) << shot.err;
    LocalScreen ended = play_recording(read_file(cast), std::nullopt).screen;
    Picture picture = read_picture(png);
    EXPECT_EQ(picture.width, 80 * PNG_CELL_WIDTH);
    EXPECT_EQ(picture.height, 25 * PNG_CELL_HEIGHT);
    ASSERT_EQ(picture.rows.size(), size_t(25 * PNG_CELL_HEIGHT));
    EXPECT_GT(check_solid_cells(picture, ended), 100);
    // The title row, white on blue, at its first cell.
    EXPECT_EQ(ended.cell(1, 1).attr, 31);
    EXPECT_EQ(picture.pixel(0, 0), vga(1));

    // The live node's screen draws the same picture (once the footer
    // stands where it stood for the recording's).
    std::string live = dir / "live.png";
    EXPECT_TRUE(eventually([&] {
        if (pel({"snapshot", "--node", "1", "--png", live}).status != 0) return false;
        if (pel({"snapshot", "--cast", cast, "--png", png}).status != 0) return false;
        return read_picture(live).rows == read_picture(png).rows;
    })) << "the node's picture is not the recording's";

    // At its start nothing was sent yet: a black screen.
    std::string first = dir / "first.png";
    shot = pel({"snapshot", "--cast", cast, "--at", "0", "--png", first});
    ASSERT_EQ(shot.status, 0) << shot.err;
    Picture at_start = read_picture(first);
    ASSERT_EQ(at_start.height, 25 * PNG_CELL_HEIGHT);
    EXPECT_EQ(at_start.rows, std::vector<std::string>(size_t(at_start.height),
                                                      [] {
                                                          std::string black;
                                                          for (int i = 0; i < 640; ++i) black += "000000";
                                                          return black;
                                                      }()));

    pty.send("\x1b");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.output();
    // Played to its end after the call, the file still is whole; the
    // password went into it only as the masks the caller saw.
    EXPECT_NO_THROW(play_recording(read_file(cast), std::nullopt));
    EXPECT_EQ(read_file(cast).find("Tulpe-Sec3"), std::string::npos);
    EXPECT_NE(read_file(cast).find("**********"), std::string::npos);
    EXPECT_EQ(asciinema_cat(cast, said), 0) << said;
}

namespace {

struct SnapshotSources : ::testing::Test, SystemDir {
    std::string record_path = dir / "anna.rec";
    void SetUp() override {
        UserRecord user;
        user.set_record_number(7);
        user.name().assign("Anna Andersen");
        user.handle().assign("Annie");
        user.set_level(50);
        user.city().assign("Bergen");
        user.set_user_flags(UF_ANSI | UF_CLEAR_SCREEN);
        std::string error;
        ASSERT_TRUE(save_record_file(record_path, user, error)) << error;
    }
};

}  // namespace

// The form as `local --record` draws it, with the built-in art (no system)
// and with a system's own; the record file is only read.
TEST_F(SnapshotSources, TheFormOfARecordFile) {
    std::string before = read_file(record_path);
    ASSERT_EQ(init().status, 0);
    for (const std::string& where : {dir / "no-system", sys}) {
        SCOPED_TRACE(where);
        std::string png = dir / "form.png";
        CommandResult shot = run_pelorand(
            {"--system", where, "snapshot", "--user-record", record_path, "--png", png});
        ASSERT_EQ(shot.status, 0) << shot.err;
        Picture picture = read_picture(png);
        EXPECT_EQ(picture.width, 80 * PNG_CELL_WIDTH);
        ASSERT_EQ(picture.height, 25 * PNG_CELL_HEIGHT);
        // The title row is white on blue: its first cell blank, the "P" of
        // "Pelorand" at column 4 in both colours.
        int blue = 0;
        int white = 0;
        for (int y = 0; y < PNG_CELL_HEIGHT; ++y) {
            for (int x = 0; x < PNG_CELL_WIDTH; ++x) {
                EXPECT_EQ(picture.pixel(x, y), vga(1)) << x << "," << y;
                std::string p = picture.pixel(3 * PNG_CELL_WIDTH + x, y);
                blue += p == vga(1);
                white += p == vga(15);
            }
        }
        EXPECT_GT(white, 10);
        EXPECT_GT(blue, 10);
        EXPECT_EQ(blue + white, PNG_CELL_WIDTH * PNG_CELL_HEIGHT);
        EXPECT_EQ(read_file(record_path), before);
    }
    // Nothing of the system's was touched: no log line of a run.
    EXPECT_EQ(read_file(sys + "/pelorand.log").find("Pelorand V1.01"), std::string::npos);
}

// What snapshot refuses: each a message and a status other than 0, and no
// picture.
TEST_F(SnapshotSources, Refusals) {
    ASSERT_EQ(init().status, 0);
    std::string good = dir / "good.cast";
    write_file(good, "{\"version\": 2, \"width\": 80, \"height\": 25}\n"
                     "[0.5, \"o\", \"\\u001b[1;1HA\"]\n[1.25, \"o\", \"B\"]\n");
    auto file = [&](const std::string& name, const std::string& text) {
        write_file(dir / name, text);
        return dir / name;
    };
    std::string png = dir / "out.png";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--cast", dir / "missing.cast"}, 1, "cannot read"},
        {{"--cast", file("empty.cast", "")}, 1, "it is empty"},
        {{"--cast", file("text.cast", "hello\n")}, 1, "not an asciicast file: line 1"},
        {{"--cast", file("v1.cast", "{\"version\": 1, \"width\": 80, \"height\": 25}\n")}, 1,
         "no \"version\": 2"},
        {{"--cast", file("wide.cast", "{\"version\": 2, \"width\": 100, \"height\": 30}\n")}, 1,
         "100 x 30"},
        {{"--cast", file("event.cast", "{\"version\": 2, \"width\": 80, \"height\": 25}\n[1, \"o\"]\n")},
         1, "line 2: an event is not"},
        {{"--cast", file("back.cast", "{\"version\": 2, \"width\": 80, \"height\": 25}\n"
                                       "[2, \"o\", \"A\"]\n[1, \"o\", \"B\"]\n")},
         1, "line 3: an event before"},
        {{"--cast", file("cut.cast", "{\"version\": 2, \"width\": 80, \"height\": 25}\n[1, \"o\", \"A")},
         1, "a string not closed"},
        {{"--cast", good, "--at", "2"}, 1, "past the recording's end at 1.250 s"},
        {{"--cast", good, "--at", "-1"}, 2, "--at"},
        {{"--at", "1"}, 2, "--at requires --cast"},
        {{"--node", "5"}, 1, "nobody is on node 5"},
        {{"--node", "0"}, 2, "--node"},
        {{"--user-record", dir / "missing.rec"}, 1, "missing.rec"},
        {{"--user-record", file("short.rec", "too short")}, 1, "short.rec"},
        {{}, 2, "one of --node, --user-record and --cast"},
        {{"--node", "1", "--cast", good}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--system", sys, "snapshot"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--png", png});
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE("snapshot" + line);
        CommandResult r = run_pelorand(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(png));
    }
    // The good one, and a picture that cannot be written.
    EXPECT_EQ(run_pelorand({"--system", sys, "snapshot", "--cast", good, "--at", "1", "--png", png}).status, 0);
    EXPECT_EQ(read_picture(png).width, 80 * PNG_CELL_WIDTH);
    CommandResult r = run_pelorand(
        {"--system", sys, "snapshot", "--cast", good, "--png", dir / "no-dir/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}
