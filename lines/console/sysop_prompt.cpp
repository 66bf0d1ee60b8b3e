/*
 * Takes lines from standard input and turns a typed password into its code page 437 form. Both
 * password functions get their text through read_stdin_line(), convert it from UTF-8, wipe the
 * typed string and let password_problem() judge the result. One asks again after a refusal, the
 * other throws on the first. Prompts, complaints and warnings go to standard error, so standard
 * output stays free of them.
 */
#include "lines/console/sysop_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "host/cp437.h"
#include "system/password_hash.h"

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

// `any` tells an empty line from the end of input: a lone newline gives an empty string, EOF
// before the first byte gives nothing. A last line without a newline still counts, and one CR
// before the end is dropped, so "abc\r\n" gives "abc".
std::optional<std::string> read_stdin_line() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::getchar()) != EOF) {
        any = true;
        if (c == '\n') break;
        line += char(c);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> ask_line(const std::string& prompt, bool secret) {
    // Echo goes off before the prompt is shown, and without flushing the
    // input: whoever answers the moment the prompt appears (a sysop typing
    // ahead, a script) must not lose what was already typed.
    termios saved{};
    // Set only once echo is really off; on a pipe tcgetattr() fails, and the question is asked
    // without touching any mode.
    bool restore = false;
    if (secret && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        restore = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    std::optional<std::string> line = read_stdin_line();
    if (restore) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter that ended the answer was not echoed either, so the cursor still stands on the
        // prompt's line.
        std::fputc('\n', stderr);
    }
    return line;
}

std::string ask_new_password_until_accepted(size_t min_length) {
    const std::string rule = "Password (" + std::to_string(min_length) + " to " +
                             std::to_string(MAX_PASSWORD_LENGTH) + " characters; one over " +
                             std::to_string(EDITOR_OLD_PASSWORD_LENGTH) +
                             " cannot be changed in the editor): ";
    for (;;) {
        std::optional<std::string> typed = ask_line(rule, true);
        if (!typed) throw std::runtime_error("no password given");
        std::string password;
        bool ok = utf8_to_cp437(*typed, password);
        wipe(*typed);
        std::string problem = ok ? password_problem(password, min_length)
                                 : "the password has a character that code page 437 lacks";
        if (problem.empty()) {
            std::optional<std::string> again = ask_line("Password again: ", true);
            if (!again) {
                wipe(password);
                throw std::runtime_error("no password given");
            }
            std::string again_cp437;
            utf8_to_cp437(*again, again_cp437);
            wipe(*again);
            // A mismatch becomes a `problem` like the others, which is why `problem` is tested a
            // second time below: refusals of both kinds share the wipe, the message and the next
            // round.
            if (again_cp437 != password) problem = "the two passwords differ";
            wipe(again_cp437);
        }
        if (problem.empty()) return password;
        wipe(password);
        std::cerr << "Not taken: " << problem << ". Once more.\n";
    }
}

std::string obtain_new_password(bool from_stdin, size_t min_length) {
    std::optional<std::string> typed;
    if (from_stdin) {
        typed = read_stdin_line();
        if (!typed) throw std::runtime_error("no password on standard input");
    } else {
        if (!stdin_is_terminal()) {
            throw std::runtime_error("not a terminal: give the password with --password-stdin");
        }
        typed = ask_line("Password: ", true);
        std::optional<std::string> again = ask_line("Password again: ", true);
        // End of input at either question ends up here too and is reported as a difference.
        if (!typed || !again || *typed != *again) {
            if (typed) wipe(*typed);
            if (again) wipe(*again);
            throw std::runtime_error("the passwords differ");
        }
        wipe(*again);
    }
    std::string password;
    bool ok = utf8_to_cp437(*typed, password);
    wipe(*typed);
    if (!ok) {
        wipe(password);
        throw std::runtime_error("the password has a character that code page 437 lacks");
    }
    // Checked after the conversion, so the length is that of the code page 437 form: an "é" is two
    // bytes in UTF-8 but one here.
    std::string problem = password_problem(password, min_length);
    if (!problem.empty()) {
        wipe(password);
        throw std::runtime_error(problem);
    }
    // A warning does not refuse the password; it is printed and the password returned all the
    // same.
    std::string warning = password_warning(password);
    if (!warning.empty()) std::cerr << warning << "\n";
    return password;
}
