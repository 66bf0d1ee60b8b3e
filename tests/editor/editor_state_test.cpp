// A run starts as a freshly loaded plug-in, and a whole session from entry
// to Esc leaves exactly the confirmed changes in the record.
#include "editor/editor_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "editor/address_editor.h"
#include "editor/edit_line.h"
#include "editor/editing_loop.h"
#include "editor/main_screen.h"
#include "editor/plugin_run.h"
#include "screen/key_input.h"
#include "tests/editor/editor_session.h"

// The variables get values other than the expected ones before the reset, so one that
// reset_plugin_state skipped would still show its old value. Both lists, for example, start at 12
// and 27 and must come back to 1, and block_cursor must go from 0 back to 1.
TEST(EditorState, EveryVariableIsBackToItsInitialValue) {
    TestHost host;
    speed_base = 4;
    editor_idle.frames[1] = {"x", 9};
    editor_idle.control = {1, 1};
    editor_idle.settings = {3, 4, 5, 6, 0};
    editor_idle.release_polls_left = 99;
    editor_idle.state = {1, 2, 3, 1};
    main_list.initial_item = 12;
    address_list.initial_item = 27;
    std::strcpy(edit_buffer, "left over");
    edit_result = 27;
    reset_plugin_state();
    EXPECT_EQ(speed_base, 0u);
    for (const AnimFrame& f : editor_idle.frames) {
        EXPECT_EQ(f.text, nullptr);
        EXPECT_EQ(f.duration, 0u);
    }
    EXPECT_EQ(editor_idle.control.frame_count, 3);
    EXPECT_EQ(editor_idle.control.play_once, 0);
    EXPECT_EQ(editor_idle.settings.release_kind, 0);
    EXPECT_EQ(editor_idle.settings.release_interval, 0u);
    EXPECT_EQ(editor_idle.settings.park_col, 79);
    EXPECT_EQ(editor_idle.settings.park_row, 24);
    EXPECT_EQ(editor_idle.settings.block_cursor, 1);
    EXPECT_EQ(editor_idle.release_polls_left, 1u);
    EXPECT_EQ(editor_idle.state.showing, 0);
    EXPECT_EQ(editor_idle.state.frame_index, 0);
    EXPECT_EQ(editor_idle.state.polls_left, 0u);
    EXPECT_EQ(editor_idle.state.finished, 0);
    EXPECT_EQ(main_list.initial_item, 1);
    EXPECT_EQ(address_list.initial_item, 1);
    // Building the string with an explicit size compares the whole buffer. A C string comparison
    // would stop at the first zero and miss the rest of "left over" behind a cleared first byte.
    EXPECT_EQ(std::string(edit_buffer, sizeof edit_buffer), std::string(sizeof edit_buffer, '\0'));
    EXPECT_EQ(edit_result, 0);
}

TEST(EditorState, ASecondRunStartsAfresh) {
    EditorSession first;
    // {end} lands on Address and {enter} opens the address list, where {down} moves off the first
    // line. After the edit, {esc} returns to the main list and {up} steps from Address to
    // Avatar/plus, so both lists end away from their first item.
    first.keys("{end}{enter}{down}{enter}{enter}{esc}{up}");
    first.run();
    EXPECT_EQ(highlighted_labels(first), "Avatar/plus");
    // A key the local keyboard gave the handler after the list had ended
    // belongs to the old run.
    cursor_key_handler(int16_t(KEY_DOWN));
    EditorSession second;
    second.run();
    EXPECT_EQ(highlighted_labels(second), "Alias");
    EditorSession third;
    // Opening the address list again shows whether its position from the first session survived:
    // colour 31 at row 10 is the highlight on the first line.
    third.keys("{end}{enter}");
    third.run();
    EXPECT_EQ(third.attr(20, 10), 31);  // the address list on its first line
}

TEST(EditorState, AWholeSessionFromEntryToEsc) {
    EditorSession s(1);  // day first
    // Bytes of the host that the editor must not touch.
    s.host.user.set_user_flags(0xC0DE0000u | 0x0002 | 0x0004 | 0x0100);
    // "Bergen" and its terminating zero take offsets 0 to 6, so the fill covers offsets 7 to 25.
    std::memset(s.host.user.bytes + UserRecord::CITY + 7, 'q', 26 - 7);
    s.host.user.bytes[0x0DF] = 0x5A;
    // The copy is taken after the marker bytes are in and before a key is read, so the final
    // comparison covers them too.
    UserRecord expected = s.host.user;

    s.keys("{enter}" + erase(5) + "Nightowl{enter}");                     // Alias
    s.keys("{down}{enter}" + erase(6) + "Oslo{enter}");                   // City
    s.keys("{down}{enter}{bs}{bs}X{esc}");                                // State, kept
    // Two characters go from the end of 55-123456 and 99 follows, which gives 55-123499. Only
    // offsets 7 and 8 of the field change.
    s.keys("{down}{down}{enter}{bs}{bs}99{enter}");                       // Voice Phone
    // With the day first, 24 goes to the first stored byte and 12 to the second. The last {enter}
    // confirms the year as it stands.
    s.keys("{down}{down}{down}{enter}24{enter}12{enter}{enter}");         // Birthdate
    // Old password, new password and verification are followed by one more {enter}, which closes
    // the message box.
    s.keys("{down}{enter}secret{enter}Fl1ght{enter}Fl1ght{enter}{enter}"); // Password
    s.keys("{right}{enter}{enter}" + erase(13) + "Nils{enter}");           // Address 1
    s.keys("{down}{down}{enter}" + erase(6) + "Oslo{enter}{esc}");         // Address 3
    s.keys("{up}{up}{up}{up}{up}{up}{up}{up}{enter}");                     // Pause Mode
    s.keys("{down}{down}{down}{enter}");                                  // IBM Graphics
    s.keys("{up}{up}{up}{up}{enter}");                                    // Ansi Mode
    s.keys("?{enter}I{esc}{^31}{esc}");
    EXPECT_EQ(s.run(), 0);
    // The editor has to leave by itself on the last {esc}, and not because the script ran out,
    // with each scripted key used up.
    EXPECT_FALSE(s.host.ended_by_script());
    EXPECT_TRUE(s.host.script_done());

    std::memcpy(expected.bytes + UserRecord::HANDLE, "Nightowl", 9);
    std::memcpy(expected.bytes + UserRecord::CITY, "Oslo", 5);  // "n", its end and the q's stay
    // The copied lengths count the terminating zero: two digits and the zero make 3 here.
    std::memcpy(expected.bytes + UserRecord::VOICE_PHONE + 7, "99", 3);
    expected.bytes[UserRecord::BIRTH_DATE] = 24;
    expected.bytes[UserRecord::BIRTH_DATE + 1] = 12;
    std::memcpy(expected.bytes + UserRecord::PASSWORD, "Fl1ght", 7);
    std::memcpy(expected.bytes + UserRecord::ADDRESS1, "Nils", 5);
    std::memcpy(expected.bytes + UserRecord::ADDRESS3, "5013 Oslo", 10);
    // Pause Mode clears 0x4 and IBM Graphics sets 0x20, while Enter on Ansi Mode leaves 0x2 set.
    // The low half goes from 0x0106 to 0x0122 and the upper half stays.
    expected.set_user_flags(0xC0DE0000u | 0x0002 | 0x0020 | 0x0100);
    // Comparing byte by byte reports the offset of each difference, where a single memcmp would
    // only say that there is one.
    for (size_t i = 0; i < UserRecord::SIZE; ++i) {
        EXPECT_EQ(int(s.host.user.bytes[i]), int(expected.bytes[i])) << "byte 0x" << std::hex << i;
    }
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.host.attr_runs(r), "0*80") << "row " << r;
    EXPECT_EQ(s.host.log_lines.size(), 1u);
}
