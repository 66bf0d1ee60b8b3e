// Calls on record: the asciicast file a recording writes, played back by
// the terminal decoder; its name and modes; old recordings removed; what a
// player refuses.
#include "call/call_recording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <random>
#include <regex>

#include "tests/support/golden.h"
#include "tests/support/screen_compare.h"
#include "tests/support/temp_dir.h"

namespace {

class StepClock final : public MonotonicClock {
public:
    time_point now() override { return time_point(duration(ns)); }
    int64_t ns = 5'000'000'000;
};

bool valid_utf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t more = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 9;
        if (more == 9 || i + more >= text.size() + (more == 0 ? 1 : 0)) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        }
        i += more + 1;
    }
    return true;
}

// Where the two screens differ first, for a failure message; byte 0 shows
// as a blank, and a blank's foreground shows only under the cursor.
std::string first_difference(const LocalScreen& want, const LocalScreen& got) {
    for (int r = 1; r <= LocalScreen::ROWS; ++r) {
        for (int c = 1; c <= LocalScreen::COLS; ++c) {
            ScreenCell shown = want.cell(c, r);
            if (shown.ch == 0) shown.ch = ' ';
            bool under_cursor = c == want.cursor_column() && r == want.cursor_row();
            if (!shows_cell(got.cell(c, r), shown, under_cursor)) {
                return "cell " + std::to_string(c) + "," + std::to_string(r) + ": byte " +
                       std::to_string(want.cell(c, r).ch) + "/" + std::to_string(want.cell(c, r).attr) +
                       " played as " + std::to_string(got.cell(c, r).ch) + "/" +
                       std::to_string(got.cell(c, r).attr);
            }
        }
    }
    return "the same";
}

}  // namespace

// Random screens of every byte and colour, the corner included: each flush
// one event at its time, the file valid UTF-8, and every moment played back
// to the screen recorded then.
TEST(CallRecording, PlaysBackEveryFlushAtItsTime) {
    TempDir dir;
    std::string path = dir / "1-20251222-120000.cast";
    StepClock clock;
    std::vector<std::string> problems;
    CallRecording recording(path, "Node 1, telnet from \"127.0.0.1\"", 1766404800,
                            [&](const std::string& what) { problems.push_back(what); }, clock);
    ASSERT_TRUE(recording.recording());
    std::mt19937 random(17);
    LocalScreen screen;
    std::vector<LocalScreen> shown;
    for (int flush = 0; flush < 40; ++flush) {
        clock.ns += 250'000'000;
        for (int n = 0; n < 60; ++n) {
            screen.set_color(uint8_t(random()));
            screen.gotoxy(int(random() % 80) + 1, int(random() % 25) + 1);
            char glyph = char(random() % 256);
            if (glyph == 7 || glyph == 8 || glyph == 10 || glyph == 12 || glyph == 13) glyph = 'x';
            screen.write(&glyph, 1);
        }
        if (flush % 5 == 4) {
            screen.set_color(0x4E);
            screen.gotoxy(80, 25);
            screen.write("\xDB", 1);
        }
        recording.record(screen, 1);
        shown.push_back(screen);
        recording.record(screen, 1);  // nothing changed: no event
    }
    EXPECT_TRUE(problems.empty()) << problems.front();
    std::string text = read_file(path);
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_EQ(text.rfind("{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1766404800, "
                         "\"title\": \"Node 1, telnet from \\\"127.0.0.1\\\"\"}\n",
                         0),
              0u)
        << text.substr(0, 200);
    size_t events = 0;
    for (size_t at = text.find("\n["); at != std::string::npos; at = text.find("\n[", at + 1)) ++events;
    EXPECT_EQ(events, shown.size());
    EXPECT_NE(text.find("\n[0.250000, \"o\", "), std::string::npos);
    EXPECT_NE(text.find("\n[10.000000, \"o\", "), std::string::npos);

    for (size_t i = 0; i < shown.size(); ++i) {
        double at = 0.25 * double(i + 1);
        SCOPED_TRACE("at " + std::to_string(at) + " s");
        RecordingScreen played = play_recording(text, at);
        EXPECT_EQ(played.at_seconds, at);
        EXPECT_EQ(played.ends_seconds, 10.0);
        EXPECT_EQ(first_difference(shown[i], played.screen), "the same");
    }
    RecordingScreen end = play_recording(text, std::nullopt);
    EXPECT_EQ(first_difference(screen, end.screen), "the same");
    EXPECT_EQ(end.screen.cursor_column(), screen.cursor_column());
    EXPECT_EQ(end.screen.cursor_row(), screen.cursor_row());
    // Before the first event nothing was shown.
    EXPECT_EQ(first_difference(LocalScreen(), play_recording(text, 0.1).screen), "the same");
}

namespace {

// The calls of tests/golden/call.cast: screens of random glyphs and
// colours, then a few cells changed near the cursor (moved to by
// backspaces), each flushed at a time that is no whole microsecond.
std::vector<LocalScreen> golden_call(CallRecording* recording, StepClock& clock) {
    std::mt19937 random(23);
    LocalScreen screen;
    std::vector<LocalScreen> shown;
    for (int flush = 0; flush < 12; ++flush) {
        clock.ns += 123'456'789;
        int changes = flush % 3 == 2 ? 2 : 40;
        for (int n = 0; n < changes; ++n) {
            screen.set_color(uint8_t(random()));
            if (changes == 2) {
                screen.gotoxy(std::max(1, screen.cursor_column() - 3), screen.cursor_row());
            } else {
                screen.gotoxy(int(random() % 80) + 1, int(random() % 25) + 1);
            }
            char glyph = char(random() % 256);
            if (glyph == 7 || glyph == 8 || glyph == 10 || glyph == 12 || glyph == 13) glyph = 'x';
            screen.write(&glyph, 1);
        }
        if (recording != nullptr) recording->record(screen, 1);
        shown.push_back(screen);
    }
    return shown;
}

const char GOLDEN_TITLE[] = "Node 1, telnet from \"10.0.0.7\" \\ \x01\x08\x0C\x1B M\u00fcller";

}  // namespace

// The header and every event written as they have always been.
TEST(CallRecording, WritesEveryByteAsBefore) {
    TempDir dir;
    StepClock clock;
    std::vector<std::string> problems;
    CallRecording recording(dir / "1.cast", GOLDEN_TITLE, 1766404800,
                            [&](const std::string& what) { problems.push_back(what); }, clock);
    golden_call(&recording, clock);
    EXPECT_TRUE(problems.empty());
    std::string text = read_file(dir / "1.cast");
    EXPECT_EQ(text, golden("call.cast"));
}

// A title's control characters are escaped, a line end as \n and the
// others (backspace and form feed too) as \u00XX, and so are a quote and a
// backslash, which stays one before a "b" or an "f".
TEST(CallRecording, TheTitleIsEscaped) {
    TempDir dir;
    CallRecording recording(dir / "1.cast", "a\x01\n\"b\\b\\f\b\f", 1766404800, nullptr);
    EXPECT_EQ(read_file(dir / "1.cast"),
              "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1766404800, "
              "\"title\": \"a\\u0001\\n\\\"b\\\\b\\\\f\\u0008\\u000c\"}\n");
}

// A recording written before the reader last changed still plays, every
// moment of it.
TEST(CallRecording, PlaysARecordingWrittenBefore) {
    StepClock clock;
    std::vector<LocalScreen> shown = golden_call(nullptr, clock);
    std::string text = golden("call.cast");
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i < shown.size(); ++i) {
        // The microseconds of the event's time, as the file has them.
        double at = double(123'456'789 * int64_t(i + 1) / 1000) / 1e6;
        SCOPED_TRACE("at " + std::to_string(at) + " s");
        RecordingScreen played = play_recording(text, at);
        EXPECT_EQ(played.at_seconds, at);
        EXPECT_EQ(first_difference(shown[i], played.screen), "the same");
        EXPECT_EQ(played.screen.cursor_column(), shown[i].cursor_column());
        EXPECT_EQ(played.screen.cursor_row(), shown[i].cursor_row());
    }
}

// A file that cannot be made is said once; the recording takes its screens
// and writes nothing.
TEST(CallRecording, AFileThatCannotBeMadeIsSaidOnce) {
    TempDir dir;
    write_file(dir / "taken.cast", "someone else's");
    for (const std::string& path : {dir / "missing/1.cast", dir / "taken.cast"}) {
        SCOPED_TRACE(path);
        std::vector<std::string> problems;
        CallRecording recording(path, "t", 0, [&](const std::string& what) { problems.push_back(what); });
        EXPECT_FALSE(recording.recording());
        LocalScreen screen;
        screen.write("A", 1);
        recording.record(screen, 1);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("cannot make " + path), std::string::npos) << problems[0];
        EXPECT_NE(problems[0].find("the call goes on unrecorded"), std::string::npos) << problems[0];
    }
    EXPECT_EQ(read_file(dir / "taken.cast"), "someone else's");
}

// calls/ made 0700, the file 0600 and named for the node and its start; a
// second call on the node within the second gets a name of its own.
TEST(CallRecording, NamesAndModes) {
    EXPECT_EQ(recording_name(3, 1766404800), "3-20251222-120000.cast");  // TZ=UTC
    EXPECT_EQ(recording_name(12, 1766404800, 2), "12-20251222-120000-2.cast");
    TempDir dir;
    std::vector<std::string> problems;
    auto problem = [&](const std::string& what) { problems.push_back(what); };
    auto first = start_call_recording(dir.path, 4, "a", problem);
    auto second = start_call_recording(dir.path, 4, "b", problem);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_TRUE(std::regex_match(first->path(), std::regex(".*/calls/4-\\d{8}-\\d{6}\\.cast")))
        << first->path();
    EXPECT_NE(first->path(), second->path());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "calls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(first->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A directory that cannot be made: said, and no recording.
    write_file(dir / "file", "");
    EXPECT_FALSE(start_call_recording(dir / "file", 1, "c", problem));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("cannot make"), std::string::npos) << problems[0];
}

TEST(CallRecording, OldRecordingsAreRemoved) {
    TempDir dir;
    EXPECT_EQ(remove_old_recordings(dir.path, 30, std::time(nullptr)), 0) << "no calls/ at all";
    std::filesystem::create_directories(dir / "calls/9-20200101-000000.cast");
    std::time_t now = 1766404800;
    struct File {
        std::string name;
        int days_old;
        bool stays;
    } files[] = {
        {"1-20200101-000000.cast", 31, false},
        {"2-20200101-000000.cast", 29, true},
        {"3-20200101-000000.cast", 400, false},
        {"notes.txt", 400, true},
        {"4-20200101-000000.cast.part", 400, true},
    };
    for (const File& f : files) {
        write_file(dir / ("calls/" + f.name), "x");
        utimbuf times{now - f.days_old * 86400, now - f.days_old * 86400};
        ASSERT_EQ(utime((dir / ("calls/" + f.name)).c_str(), &times), 0);
    }
    EXPECT_EQ(remove_old_recordings(dir.path, 30, now), 2);
    for (const File& f : files) {
        EXPECT_EQ(std::filesystem::exists(dir / ("calls/" + f.name)), f.stays) << f.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "calls/9-20200101-000000.cast"))
        << "only files go";
}

TEST(CallRecording, TheOldestGoFirstOverTheSizeCap) {
    TempDir dir;
    constexpr int64_t MB = 1024 * 1024;
    EXPECT_EQ(remove_recordings_over(dir.path, MB), 0) << "no calls/ at all";
    std::filesystem::create_directories(dir / "calls");
    std::time_t now = 1766404800;
    // 1.5 MB of recordings under a cap of 1 MB: the oldest go until the
    // rest fit (1000 KB), of two written in the same second the first by
    // name; other files neither count nor go.
    struct File {
        std::string name;
        int64_t bytes;
        int minutes_old;
        bool stays;
    } files[] = {
        {"1-20261222-100000.cast", 400 * 1024, 60, false},
        {"2-20261222-100000-2.cast", 100 * 1024, 60, false},  // before "2-...0.cast" by name
        {"2-20261222-100000.cast", 200 * 1024, 60, true},
        {"3-20261222-110000.cast", 300 * 1024, 30, true},
        {"4-20261222-115900.cast", 500 * 1024, 1, true},
        {"notes.txt", 4 * MB, 120, true},
        {"5-20261222-090000.cast.part", 4 * MB, 180, true},
    };
    for (const File& f : files) {
        write_file(dir / ("calls/" + f.name), std::string(size_t(f.bytes), 'x'));
        utimbuf times{now - f.minutes_old * 60, now - f.minutes_old * 60};
        ASSERT_EQ(utime((dir / ("calls/" + f.name)).c_str(), &times), 0);
    }
    EXPECT_EQ(remove_recordings_over(dir.path, MB), 2);
    for (const File& f : files) {
        EXPECT_EQ(std::filesystem::exists(dir / ("calls/" + f.name)), f.stays) << f.name;
    }
    EXPECT_EQ(remove_recordings_over(dir.path, MB), 0) << "1000 KB left: within the cap";
    EXPECT_EQ(remove_recordings_over(dir.path, 0), 3) << "a cap of nothing takes them all";
}

TEST(CallRecording, ADiscardedRecordingLeavesNoFile) {
    TempDir dir;
    std::string mine = dir / "1-20261222-100000.cast";
    std::string taken = dir / "2-20261222-100000.cast";
    write_file(taken, "another call's");
    std::vector<std::string> problems;
    auto problem = [&](const std::string& what) { problems.push_back(what); };
    CallRecording recording(mine, "Node 1", 0, problem);
    ASSERT_TRUE(recording.recording());
    recording.discard();
    EXPECT_FALSE(std::filesystem::exists(mine));
    recording.record(LocalScreen(), 1);
    EXPECT_FALSE(std::filesystem::exists(mine)) << "nothing is recorded after the discard";

    // A file the recording could not make is not its own to remove.
    CallRecording refused(taken, "Node 2", 0, problem);
    EXPECT_FALSE(refused.recording());
    refused.discard();
    EXPECT_TRUE(std::filesystem::exists(taken));
    EXPECT_EQ(problems.size(), 1u);
}

// What a player refuses, each with what is wrong and where.
TEST(CallRecording, PlayerRefusals) {
    const std::string header = "{\"version\": 2, \"width\": 80, \"height\": 25}\n";
    struct Case {
        std::string text;
        std::optional<double> at;
        std::string said;
    } cases[] = {
        {"", std::nullopt, "it is empty"},
        {"\n\n", std::nullopt, "it is empty"},
        {"[1, 2]\n", std::nullopt, "line 1: the header is no object"},
        {"{\"version\": \"2\", \"width\": 80, \"height\": 25}\n", std::nullopt, "\"version\": 2"},
        {"{\"version\": 2}\n", std::nullopt, "no width and height"},
        {"{\"version\": 2, \"width\": 132, \"height\": 25}\n", std::nullopt, "132 x 25"},
        {header + "[0.5, \"o\", \"A\"] x\n", std::nullopt, "line 2: text after the value"},
        {header + "[0.5, \"o\", \"\\q\"]\n", std::nullopt, "unknown escape"},
        {header + "[0.5, \"o\", \"\\ud800x\"]\n", std::nullopt, "a lone surrogate"},
        {header + "[0.5, \"o\", \"\\udc00\"]\n", std::nullopt, "a lone surrogate"},
        {header + "[\"0.5\", \"o\", \"A\"]\n", std::nullopt, "not [time, code, data]"},
        {header + "[1, \"o\", \"A\"]\n[0.5, \"o\", \"B\"]\n", std::nullopt, "line 3: an event before"},
        {header + std::string(40, '[') + "\n", std::nullopt, "nested too deep"},
        // A value 33 deep, in an event that is whole.
        {header + "[0.5, \"o\", \"A\", " + std::string(32, '[') + "1" + std::string(32, ']') +
             "]\n",
         std::nullopt, "nested too deep"},
        {header + "[0.5,\n", std::nullopt, "line 2: a value missing"},
        {header + "[0.5, \"o\", nul]\n", std::nullopt, "line 2: not a value"},
        {header + "[1e999, \"o\", \"A\"]\n", std::nullopt, "line 2: not a value"},
        {header + "[0.5, \"o\", \"A\n", std::nullopt, "a string not closed"},
        {header + "[0.5, \"o\", \"\\u12\"]\n", std::nullopt, "a bad \\u escape"},
        {header + "[0.5, \"o\", \"\x01\"]\n", std::nullopt, "a control character in a string"},
        {header + "[0.5, \"o\", \"A\"]\n", 0.6, "past the recording's end"},
        {header + "[0.5, \"o\", \"A\"]\n", -0.1, "before the start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            play_recording(c.text, c.at);
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    // Input, markers and resizes are passed over; escapes of every kind
    // and blank lines are read.
    RecordingScreen played = play_recording(
        header + "\n[0.5, \"i\", \"x\"]\n[0.75, \"o\", \"\\u001b[1;1H\\u2588\\ud83d\\ude00\\t\\\"\"]\n"
                 "[1, \"m\", \"\"]\n",
        std::nullopt);
    EXPECT_EQ(played.screen.cell(1, 1).ch, 0xDB);
    // A value 32 deep is read.
    EXPECT_NO_THROW(play_recording(header + "[0.5, \"o\", \"A\", " + std::string(31, '[') + "1" +
                                       std::string(31, ']') + "]\n",
                                   std::nullopt));
    EXPECT_EQ(played.at_seconds, 0.75);
    EXPECT_EQ(played.ends_seconds, 1.0);
}
