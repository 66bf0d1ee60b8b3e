// The local-screen services every host shares: print of any length with
// every byte its format makes, the printed bytes' hook, and the cursor and
// cell services, each against the local screen driven directly.
#include "term/screen_services.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/host_services.h"

namespace {

// One entry for each hook call, so the tests can check how the bytes were grouped as well as what
// they were. It outlives the fixture, whose constructor empties it.
std::vector<std::string> heard;
// Pointer and count build the string, so NUL bytes are kept.
void hear(const char* bytes, size_t count) { heard.emplace_back(bytes, count); }

class ScreenServicesTest : public ::testing::Test {
protected:
    ScreenServicesTest() {
        heard.clear();
        host_call_table = make_call_table<LocalScreenServices>();
        use_local_screen(screen, &hear);
    }
    // The screen member is destroyed after this body, so it has to be detached here, while it
    // still exists. The empty table then keeps the services of one test from reaching the next.
    ~ScreenServicesTest() override {
        forget_local_screen(screen);
        host_call_table = HostCallTable{};
    }
    LocalScreen screen;
};

}  // namespace

TEST_F(ScreenServicesTest, PrintPutsEveryByteOfItsFormatOnTheScreenHoweverLong) {
    // The closure holds its own copy of the text, since it runs after the argument is gone. The
    // text goes in through %s, so its bytes are never read as a format.
    auto text_of = [](const std::string& text) {
        return [text] { host_print("%s", text.c_str()); };
    };
    struct Case {
        const char* name;
        std::function<void()> print;
        std::string text;  // what the format makes
    };
    // 5000 + 4 + 4996 makes 10000 bytes, with the controls in the middle at offsets 5000 to 5003.
    const std::string lines = std::string(5000, 'u') + "\r\n\b\f" + std::string(4996, 't');
    // The lengths lie on and around powers of two, where a fixed buffer would cut the text. The
    // closing E of the 4096 case shows whether the very last byte arrives.
    const Case cases[] = {
        {"a NUL from %c", [] { host_print("%c", 0); }, std::string(1, '\0')},
        {"NUL between", [] { host_print("a%cb", 0); }, std::string("a\0b", 3)},
        {"conversions", [] { host_print("%05d|%-3s|%x", 42, "ab", 255u); }, "00042|ab |ff"},
        {"255", text_of(std::string(255, 'x')), std::string(255, 'x')},
        {"256", text_of(std::string(256, 'y')), std::string(256, 'y')},
        {"2047", text_of(std::string(2047, 'z')), std::string(2047, 'z')},
        {"2048", text_of(std::string(2048, 'w')), std::string(2048, 'w')},
        {"4096", text_of(std::string(4095, 'v') + "E"), std::string(4095, 'v') + "E"},
        {"10000 with controls", text_of(lines), lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        // The comparison below is with a new LocalScreen, so reset has to bring back exactly that
        // state, cursor and colour included.
        screen.reset();
        c.print();
        LocalScreen expected;
        expected.write(c.text.data(), c.text.size());
        // ASSERT, because heard[0] is read next and must exist.
        ASSERT_EQ(heard.size(), 1u) << "one hook call per service call";
        EXPECT_EQ(heard[0].size(), c.text.size());
        EXPECT_EQ(heard[0], c.text);
        EXPECT_TRUE(screen == expected);
    }
    heard.clear();
    host_print("%s", "");
    EXPECT_TRUE(heard.empty()) << "nothing printed, nothing heard";
}

TEST_F(ScreenServicesTest, PutcAndTheCursorAndCellServicesActOnTheScreen) {
    LocalScreen expected;
    for (int byte = 0; byte < 256; ++byte) {
        host_putc(byte);
        expected.put(uint8_t(byte));
    }
    ASSERT_EQ(heard.size(), 256u);
    EXPECT_EQ(heard[200], std::string(1, char(200)));
    host_gotoxy(300, -4);
    expected.gotoxy(300, -4);
    host_set_color(0x1E);
    expected.set_color(0x1E);
    host_clear_eol();
    expected.clear_eol();
    // These cursor services count from 0, so (9, 2) is column 10 of row 3. The form feed in the
    // loop homed the cursor and bytes 14 onwards filled the rows, so that cell holds byte 14 + 160
    // + 9 = 183 and not a blank.
    host_screen_set_cursor(9, 2);
    expected.set_cursor0(9, 2);
    EXPECT_TRUE(screen == expected);

    int col0 = -1, row0 = -1;
    host_screen_get_cursor(&col0, &row0);
    EXPECT_EQ(col0, 9);
    EXPECT_EQ(row0, 2);
    EXPECT_EQ(host_screen_read_char(), expected.cell0(9, 2).ch);
    EXPECT_EQ(host_screen_read_attr(), expected.cell0(9, 2).attr);
    host_gotoxy(5, 25);
    host_set_color(0x4F);
    host_print("Q");
    host_screen_set_cursor(4, 24);
    EXPECT_EQ(host_screen_read_char(), 'Q');
    EXPECT_EQ(host_screen_read_attr(), 0x4F);
}

TEST_F(ScreenServicesTest, AForgottenScreenIsLeftAlone) {
    host_print("before");
    LocalScreen kept = screen;
    heard.clear();
    forget_local_screen(screen);
    host_print("after");
    host_putc('x');
    host_gotoxy(10, 10);
    host_clear_eol();
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(screen == kept);
    // The sevens show that the call writes zeros itself when no screen is attached, and does not
    // just leave the variables alone.
    int col0 = 7, row0 = 7;
    host_screen_get_cursor(&col0, &row0);
    EXPECT_EQ(col0, 0);
    EXPECT_EQ(row0, 0);

    // Another screen's host going away does not take this one's.
    use_local_screen(screen, &hear);
    LocalScreen other;
    forget_local_screen(other);
    host_print("!");
    EXPECT_EQ(heard.size(), 1u);
}
