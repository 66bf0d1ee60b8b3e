/*
 * Asks once for the password, has the store check it and wipes the typed text before the result
 * goes back.
 */
#include "call/password_again.h"

#include <exception>

#include "host/host_services.h"
#include "call/account_texts.h"
#include "call/login.h"
#include "system/password_hash.h"
#include "system/system.h"

bool password_asked_again(System& system, int node, std::string_view name_cp437, char mask,
                          const std::string& wrong_line) {
    host_print("  %s", account_text::PASSWORD_FIRST);
    std::string typed = read_login_field(MAX_PASSWORD_LENGTH, mask);
    // Stays false when the store throws, so that case is refused too and leaves two lines in the
    // log.
    bool right = false;
    try {
        right = system.store->check_password(name_cp437, typed);
    } catch (const std::exception& e) {
        system.log->write(node, std::string("Cannot read the users: ") + e.what());
    }
    wipe(typed);
    if (!right) system.log->write(node, wrong_line);
    return right;
}
