/*
 * Ties the user's record in the store (sealed secret, recovery hashes, last step) to the key kept
 * under system_dir. Enrolment writes that record whole; a login loads it with the key and tries a
 * recovery code first, then a time-based one. The answer starts as Wrong and changes only where a
 * check finds otherwise.
 */
#include "system/login_codes.h"

#include <sodium.h>

#include "system/code_key.h"
#include "system/one_time_codes.h"

bool has_codes(UserStore& store, std::string_view name) { return store.codes(name).has_value(); }

CodeAnswer check_login_code(UserStore& store, const std::string& system_dir,
                            std::string_view name, std::string_view typed, std::time_t now) {
    CodeAnswer answer;
    std::optional<CodeEnrolment> codes = store.codes(name);
    if (!codes) return answer;
    std::optional<CodeKey> key = CodeKey::load(system_dir);
    if (!key) {
        answer.check = CodeCheck::Unreadable;
        return answer;
    }
    // Text in the form of a recovery code is settled here, by its hash, and never tried against
    // the secret.
    if (std::optional<std::string> recovery = recovery_code_form(typed)) {
        if (store.take_recovery_code(name, key->recovery_hash(*recovery))) {
            answer.check = CodeCheck::RecoveryUsed;
            // `codes` was read before the take, so the code just used is still in it: 10 hashes
            // give 9 left.
            answer.recovery_left = codes->recovery_hashes.size() - 1;
        }
        return answer;
    }
    std::optional<std::string> secret = key->open(codes->sealed_secret);
    if (!secret) {
        answer.check = CodeCheck::Unreadable;
        return answer;
    }
    std::optional<int64_t> step = totp_match(*secret, typed, now);
    // Wiped before the result is looked at, so that both returns below leave no plain secret
    // behind.
    sodium_memzero(secret->data(), secret->size());
    if (!step) return answer;
    answer.check = store.take_code_step(name, *step) ? CodeCheck::Taken : CodeCheck::Replayed;
    return answer;
}

std::vector<std::string> keep_enrolment(UserStore& store, const std::string& system_dir,
                                        std::string_view name, std::string_view secret,
                                        int64_t confirmed_step) {
    CodeKey key = CodeKey::load_or_create(system_dir);
    std::vector<std::string> recovery = new_recovery_codes();
    CodeEnrolment codes;
    codes.sealed_secret = key.seal(secret);
    codes.last_step = confirmed_step;
    for (const std::string& code : recovery) codes.recovery_hashes.push_back(key.recovery_hash(code));
    store.set_codes(name, codes);
    return recovery;
}

bool switch_codes_off(UserStore& store, std::string_view name) { return store.remove_codes(name); }
