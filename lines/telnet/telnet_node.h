// One telnet caller's node process: the terminal probe, the login, the
// host's menu and the limits of the call, over the host that runs the
// plug-in.
#pragma once

#include <string>

#include "lines/node_server.h"

// Runs the whole call on the connected socket; returns the process's exit
// status.  Opens the system directory (its own database connection) here,
// after the fork.
int run_telnet_node(NodeServer::Caller& caller, const std::string& system_dir);

// The texts of the call.
namespace node_text {
inline constexpr const char* NAME_PROMPT = "Name: ";
inline constexpr const char* PASSWORD_PROMPT = "Password: ";
inline constexpr const char* WRONG_LOGIN = "Wrong name or password.";
inline constexpr const char* TOO_MANY_TRIES = "Three wrong tries. Goodbye!";
inline constexpr const char* TOO_MANY_FAILURES =
    "Too many failed logins from your address. Please try again in a minute.";
inline constexpr const char* GRACE_OVER = "The time for the login is up. Goodbye!";
inline constexpr const char* ON_LINE_ELSEWHERE = "You are on line on node %d already. Goodbye!";
inline constexpr const char* NEW_USER_QUESTION = "Register as a new user (Y/N)? ";
inline constexpr const char* NEW_PASSWORD_PROMPT = "Choose a password: ";
inline constexpr const char* AGAIN_PROMPT = "The password again: ";
inline constexpr const char* PASSWORDS_DIFFER = "The two passwords differ.";
inline constexpr const char* TIME_USED_UP = "Your time for today is used up. Goodbye!";
inline constexpr const char* SHUTTING_DOWN = "The system is going down now. Goodbye!";
inline constexpr const char* MENU_CHOICE = "Your choice: ";
inline constexpr const char* GOODBYE = "Thank you for calling, %s. Goodbye!";
inline constexpr const char* SYSTEM_ERROR = "The system cannot take calls just now. Sorry!";
}  // namespace node_text

// The node's activity texts outside the plug-in.
inline constexpr const char* ACTIVITY_LOGIN = "Logging in";
inline constexpr const char* ACTIVITY_MENU = "In the main menu";
