// The texts a caller reads outside the plug-in, the same on every line.
#pragma once

namespace call_text {
// The placeholders here are in printf's form, so a change of wording must keep their kinds and
// their order in step with the arguments passed: here a string, then an int. A percent sign meant
// to be shown in such a text has to be doubled.
inline constexpr const char* WELCOME = "Welcome to %s, node %d.";
// The prompts end in a space, which keeps what is typed next apart from the text.
inline constexpr const char* NAME_PROMPT = "Name: ";
inline constexpr const char* PASSWORD_PROMPT = "Password: ";
inline constexpr const char* WRONG_LOGIN = "Wrong name or password.";
// The number is part of the words, so it must be changed together with the limit on tries that it
// tells the caller about.
inline constexpr const char* TOO_MANY_TRIES = "Three wrong tries. Goodbye!";
inline constexpr const char* FAILED_TRIES = "%d failed tries since your last call";
inline constexpr const char* TOO_MANY_FAILURES =
    "Too many failed logins from your address. Please try again in a minute.";
inline constexpr const char* GRACE_OVER = "The time for the login is up. Goodbye!";
inline constexpr const char* ON_LINE_ELSEWHERE = "You are on line on node %d already. Goodbye!";
// The letters offered are fixed in the text; a translation has to keep them in step with the keys
// accepted.
inline constexpr const char* NEW_USER_QUESTION = "Register as a new user (Y/N)? ";
inline constexpr const char* NEW_PASSWORD_PROMPT = "Choose a password: ";
inline constexpr const char* AGAIN_PROMPT = "The password again: ";
inline constexpr const char* PASSWORDS_DIFFER = "The two passwords differ.";
inline constexpr const char* NAME_KEPT = "The name \"new\" is kept for registering; choose another.";
inline constexpr const char* NAME_TAKEN = "That name is taken; choose another.";
inline constexpr const char* TIME_USED_UP = "Your time for today is used up. Goodbye!";
inline constexpr const char* SHUTTING_DOWN = "The system is going down now. Goodbye!";
inline constexpr const char* MENU_CHOICE = "Your choice: ";
inline constexpr const char* GOODBYE = "Thank you for calling, %s. Goodbye!";
inline constexpr const char* SYSTEM_ERROR =
    "The board cannot take calls right now. Please call again later.";
inline constexpr const char* ENDED_BY_SYSOP = "The sysop has ended your call. Goodbye!";
// Ends in a colon and a space because the sysop's own words belong after it.
inline constexpr const char* SYSOP_MESSAGE = "Message from the sysop: ";
inline constexpr const char* SYSOP_PAGED = "The sysop has been paged.";
inline constexpr const char* NO_MORE_PAGES = "No more pages to the sysop during this call.";
inline constexpr const char* BOARD_BUSY = "The board is busy; please call again in a minute.";
inline constexpr const char* ALL_NODES_IN_USE = "All %d nodes are in use.";
inline constexpr const char* KEY_LOGIN_PASSWORD =
    "You logged in with a key: to change your password, log in with the password.";
// Two texts for an expired account: this one says goodbye, while the next tells the caller that
// the call goes on at another level. Both take the date as a string, so it must be formatted
// beforehand.
inline constexpr const char* ACCOUNT_EXPIRED =
    "Your account expired on %s. Please ask the sysop to renew it. Goodbye!";
inline constexpr const char* ACCOUNT_EXPIRED_LEVEL =
    "Your account expired on %s: this call has the level of an expired account.";
inline constexpr const char* BANNED = "This board takes no calls from your address.";
// The main menu's entries as the built-in menu and the MENU file that
// `text install` writes show them.
inline constexpr const char* MENU_ENTRIES[] = {
    "[P] Profile editor", "[W] Who is on line",    "[C] Page the sysop",
    "[T] Terminal settings", "[K] Your SSH keys", "[A] One-time codes for the login",
    "[G] Goodbye"};
inline constexpr const char* TOO_MANY_CONNECTIONS =
    "Too many connections from your address are logging in. Please try again later.";
}  // namespace call_text

// The node's activity texts outside the plug-in (who is on line shows them).
inline constexpr const char* ACTIVITY_LOGIN = "Logging in";
// Both activity texts stand outside call_text, so they are used without its prefix and their names
// must not clash with others at global scope.
inline constexpr const char* ACTIVITY_MENU = "In the main menu";
