// The sysop's chat with a caller: the screen split in two, the caller's
// half above and the sysop's below a banner, each side's characters shown
// as typed and wrapped in its own half.  It runs inside the host's key
// poll, so no plug-in code runs meanwhile; the host's own copy of the
// local screen is put back afterwards.  The sysop's side is the spy that
// asked for it (Ctrl-] c); Esc alone from there, or the spy leaving, ends
// it.  A caller without ANSI gets a chat in lines instead: the sysop's
// each after "Sysop: " once Enter ends it, the caller's after the
// caller's name.
#pragma once

#include <string>

class Desk;
class SessionHost;

// The banner between the halves.
inline constexpr const char* CHAT_BANNER = " The sysop is chatting with you - Esc ends it on the sysop's side ";

// The line chat's last line.
inline constexpr const char* CHAT_OVER = "The chat with the sysop is over.";

// What the node does meanwhile, as `who` and the monitor show it.
inline constexpr const char* CHAT_ACTIVITY = "Chatting with the sysop";

// Runs the chat until the sysop ends it, with the active host's services;
// the seconds it took.
long run_chat(SessionHost& host, Desk& desk);
