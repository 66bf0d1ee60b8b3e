// The host's own screens after the login, each run with the active host's
// services (inside SessionHost::run_screen): the main menu, who is on
// line, and the goodbye.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct System;

// The main menu (the MENU screen in place of the list of keys where the
// sysop wrote one), with the sysop's messages (code page 437) above it and
// `answer` (the answer to the last choice, if it has one) below them; the
// key chosen (P, W, C or G), taken in either case and without Enter.
char show_main_menu(System& system, const std::vector<std::string>& messages = {},
                    std::string_view answer = {});

// Every node held now, with its user and what the node is doing; any key
// goes back.  A user whose Hidden switch is on is left out, except for
// the viewer (code page 437) himself.
void show_who(System& system, std::string_view viewer);

// A caller logged in with no minutes left today: told so (the TIMEUP
// screen where the sysop wrote one), and the call ends.
void say_no_time_left(System& system);

// The last words of a call the caller ended (the GOODBYE screen where the
// sysop wrote one).
void say_goodbye(System& system, const std::string& first_name);

// The sysop's LOGON screen after the login, and a key to go on; false,
// with nothing shown, where there is none.
bool show_logon_screen(System& system);
