/*
 * Draws the screens a caller meets between login and hang-up and reads the menu key. Where the
 * sysop's own screen is not shown, the menu, time-up and goodbye screens fall back to built-in
 * text, while the logon screen is simply skipped. The menu only returns the chosen key; acting on
 * it is left to whoever called.
 */
#include "call/main_menu.h"

#include <cctype>
#include <optional>

#include "host/host_services.h"
#include "host/records.h"
#include "call/board_screens.h"
#include "call/call_texts.h"
#include "call/login.h"
#include "call/account_menu.h"
#include "sysop/node_status.h"
#include "system/system.h"

namespace {

// The text goes in as an argument, never as the format, so a percent sign in a sysop's message or
// a name prints as it stands.
void say(const std::string& line) { host_print("%s\r\n", line.c_str()); }

// Hidden users keep their calls to themselves.  A record that cannot be
// read counts as hidden: the list shows too little rather than too much.
bool hidden_from(System& system, const std::string& user, std::string_view viewer) {
    // A node with no user yet is listed, and viewers find their own entry even when they are
    // hidden.
    if (user.empty() || name_key(user) == name_key(viewer)) return false;
    try {
        std::optional<UserRecord> record = system.store->find(user);
        return !record || (record->user_flags() & UF_HIDDEN) != 0;
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

// Messages come first, then the answer, then the menu. The key comes back in upper case, so `w`
// returns 'W'; a key that is no choice is ignored without redrawing.
char show_main_menu(System& system, const std::vector<std::string>& messages,
                    std::string_view answer) {
    write_activity_file(ACTIVITY_MENU, "");
    host_set_color(7);
    host_print("\f");
    say("");
    for (const std::string& message : messages) {
        say(std::string("  ") + call_text::SYSOP_MESSAGE + message);
    }
    if (!answer.empty()) say("  " + std::string(answer));
    if (!messages.empty() || !answer.empty()) say("");
    // The sysop's MENU file says what the keys do; they stay the host's.
    if (!show_board_screen(system, BoardScreen::Menu)) {
        say(std::string("  ") + std::string(system.config_record.system_name().view()) +
            " - main menu");
        say("");
        for (const char* entry : call_text::MENU_ENTRIES) say(std::string("  ") + entry);
    }
    say("");
    host_print("  %s", call_text::MENU_CHOICE);
    for (;;) {
        char c = char(std::toupper(next_key()));
        // The fixed letters are tested beside is_account_key, so a new menu entry needs its key
        // accepted here too.
        if (c == 'P' || c == 'W' || c == 'C' || c == 'G' || is_account_key(c)) {
            say(std::string(1, c));
            return c;
        }
    }
}

void show_who(System& system, std::string_view viewer) {
    host_set_color(7);
    host_print("\f");
    say("");
    say("  Who is on line");
    say("");
    say("  Node  Name                                 Doing");
    for (const NodeRegistry::Entry& e : system.nodes->on_line()) {
        if (hidden_from(system, e.user, viewer)) continue;
        std::string doing = node_activity(system.dir, e.node);
        std::string name = e.user.empty() ? std::string("(logging in)") : e.user;
        // Name and activity are cut to 35 and 30 characters to keep the columns aligned: a
        // 40-character name loses its last five.
        host_print("  %4d  %-35.35s  %.30s\r\n", e.node, name.c_str(), doing.c_str());
    }
    say("");
    host_print("  Press any key to go on.");
    host_wait_key();
}

void say_no_time_left(System& system) {
    if (!show_board_screen(system, BoardScreen::TimeUp)) {
        say("");
        say(call_text::TIME_USED_UP);
    }
    host_delay(0);
}

void say_goodbye(System& system, const std::string& first_name) {
    if (!show_board_screen(system, BoardScreen::Goodbye)) {
        say("");
        // GOODBYE is itself a format that takes the first name, so it cannot go through say and
        // the line end is printed separately.
        host_print(call_text::GOODBYE, first_name.c_str());
        host_print("\r\n");
    }
    host_delay(0);
}

bool show_logon_screen(System& system) {
    // False means nothing was shown, so there is no key to wait for.
    if (!show_board_screen(system, BoardScreen::Logon)) return false;
    say("");
    host_print("  Press any key to go on.");
    host_wait_key();
    return true;
}
