/*
 * Matches a connecting address against the configured boards, by address alone at the accept and
 * with the secret added in the node. Both passes walk the same rows and keep nothing between
 * calls.
 */
#include "lines/rlogin/rlogin_boards.h"

#include <sodium.h>

#include "host/cp437.h"

NodeServer::Admission admit_board_address(const std::vector<RloginBoardRow>& boards,
                                          const std::string& host) {
    NodeServer::Admission admission;
    std::string names;
    for (const RloginBoardRow& board : boards) {
        if (!any_contains(board.ranges, host)) continue;
        names += (names.empty() ? "" : ", ") + board.name;
        // Boards "A" with 4 callers and "B" with 2 on one address give the group "board A, B" and
        // a cap of 6.
        admission.cap += board.max_callers;
        admission.group = names;
    }
    if (admission.group.empty()) {
        admission.refused = "no RLogin board's address";
        return admission;
    }
    admission.group = "board " + admission.group;
    return admission;
}

bool same_secret(std::string_view given, std::string_view right) {
    // Both hashed first: sodium_memcmp takes as long for any two buffers of
    // one length, and the hashes are always of one length, whatever the
    // lengths of the secrets.
    static const int ready = sodium_init();
    (void)ready;
    unsigned char a[crypto_generichash_BYTES];
    unsigned char b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                       given.size(), nullptr, 0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(right.data()),
                       right.size(), nullptr, 0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

const RloginBoardRow* find_board(const std::vector<RloginBoardRow>& boards,
                                 std::string_view host, std::string_view secret, bool& listed) {
    listed = false;
    const RloginBoardRow* found = nullptr;
    for (const RloginBoardRow& board : boards) {
        if (!any_contains(board.ranges, host)) continue;
        // Set before the secret is compared, so the caller can tell an unlisted address from a
        // wrong secret.
        listed = true;
        std::string right;
        // The configured secret is UTF-8 and the given one code page 437; unconverted, one with
        // accented letters would not match.
        utf8_to_cp437(board.secret, right);  // the key table took only such secrets
        // The comparison stands first because && would skip it once a board is found. If two
        // boards share a secret, the earlier row wins.
        if (same_secret(secret, right) && found == nullptr) found = &board;
    }
    return found;
}
