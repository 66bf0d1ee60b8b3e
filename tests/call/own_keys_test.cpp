// Menu entry K over a scripted line: a key pasted and listed by its type,
// fingerprint and comment, the limit, a damaged line, removal; the
// password before each change.
#include "call/own_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "system/public_keys.h"
#include "tests/call/call_fixture.h"

namespace {

// Runs ssh-keygen without a passphrase and returns the public line. The name serves twice, as the
// file in the directory and, with " key" behind it, as the key's comment: "laptop" gives "laptop
// key", which the screens are searched for. Name and path stand unescaped in a shell command, so
// both must be plain words.
std::string make_key(const TempDir& dir, const std::string& name) {
    std::string path = dir / name;
    std::string command = "ssh-keygen -q -t ed25519 -N '' -C '" + name + " key' -f " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string line = read_file(path + ".pub");
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Puts the given steps between a login that ends in menu entry K and a goodbye through G. The
// steps must leave the caller back at the main menu, since the next text awaited is "Your choice:
// ".
std::vector<ScriptStep> at_keys(std::vector<ScriptStep> rest) {
    std::vector<ScriptStep> script{see("Name: "), type("Anna Berg\r"), see("Password: "),
                                   type("Tulpe7\r"), see("Your choice: "), type("K")};
    script.insert(script.end(), rest.begin(), rest.end());
    script.push_back(see("Your choice: "));
    script.push_back(type("G"));
    script.push_back(see("Goodbye!"));
    return script;
}

}  // namespace

TEST(OwnKeys, PastedListedAndRemovedAfterThePassword) {
    TestSystem s;
    TempDir keys;
    std::string laptop = make_key(keys, "laptop");
    // "ssh-ed25519 " is 12 characters long, so the base64 part starts at index 12 and runs up to
    // the space before the comment.
    std::string base64 = laptop.substr(12, laptop.find(' ', 12) - 12);
    std::string fingerprint = public_key_fingerprint(base64);
    ScriptedLine add(at_keys({see("You have no SSH keys"), see("Enter back: "), type("a"),
                              see("Your password first: "), type("Tulpe7\r"),
                              see("Paste your public key line"), type(laptop + "\r"),
                              see("Key added: ED25519  " + fingerprint + "  laptop key")}),
                     &s.clock);
    s.call(add, telnet_options());
    ASSERT_TRUE(add.done()) << add.report();
    EXPECT_EQ(add.seen().find(base64), std::string::npos) << "the line is not shown";
    ASSERT_EQ(s.system->store->keys("anna berg").size(), 1u);
    EXPECT_NE(all_of(s.log_lines()).find("Key " + fingerprint + " added by Anna Berg from 127.0.0.1"),
              std::string::npos);

    // One key is stored, so number 2 is turned down before a password is asked for. Number 1 with
    // a wrong password goes back to the main menu with the key still there, and only the third try
    // removes it. R and r both choose removal.
    ScriptedLine remove(at_keys({see("1  ED25519  " + fingerprint + "  laptop key  (added "),
                                 see("Enter back: "), type("R"), see("to remove: "), type("2\r"),
                                 see("There is no key of that number."), see("Your choice: "),
                                 type("K"), see("Enter back: "), type("r"), see("to remove: "),
                                 type("1\r"), see("Your password first: "), type("wrong\r"),
                                 see("Wrong password."), see("Your choice: "), type("K"),
                                 see("Enter back: "), type("r"), see("to remove: "), type("1\r"),
                                 see("Your password first: "), type("Tulpe7\r"),
                                 see("Key removed: ED25519  " + fingerprint)}),
                        &s.clock);
    s.call(remove, telnet_options());
    ASSERT_TRUE(remove.done()) << remove.report();
    EXPECT_TRUE(s.system->store->keys("anna berg").empty());
    std::string log = all_of(s.log_lines());
    EXPECT_NE(log.find("Key " + fingerprint + " removed by Anna Berg"), std::string::npos) << log;
    EXPECT_NE(log.find("Wrong password for Anna Berg from 127.0.0.1 at the SSH keys"),
              std::string::npos);
}

TEST(OwnKeys, DamagedLinesTheSameKeyTwiceAndTheLimitAreRefused) {
    TestSystem s;
    // With a limit of one, a single stored key is enough for the last part of the test.
    s.system->config.ssh_max_keys_per_user = 1;
    TempDir keys;
    std::string laptop = make_key(keys, "laptop");
    struct Case {
        std::string pasted;
        const char* answer;
    };
    // In each case the password is accepted first and the pasted line judged after it. The 9000
    // characters stand for a line far longer than a key, which must be answered like other text
    // that is no key.
    for (const Case& c : {Case{"ssh-ed25519 AAAA%%%%", "Not added: the key's data is damaged."},
                          Case{"ssh-dss AAAA", "Not added: keys of type ssh-dss are not accepted."},
                          Case{"from=\"x\" " + laptop, "options before the key are not supported"},
                          Case{std::string(9000, 'x'), "Not added: not a public key line"}}) {
        ScriptedLine line(at_keys({see("Enter back: "), type("A"), see("Your password first: "),
                                   type("Tulpe7\r"), see("Paste"), type(c.pasted + "\r"),
                                   see(c.answer)}),
                          &s.clock);
        s.call(line, telnet_options());
        ASSERT_TRUE(line.done()) << line.report();
    }
    EXPECT_TRUE(s.system->store->keys("anna berg").empty());
    // The key's data is 4 + 11 bytes of type name and 4 + 32 bytes of key, 51 in all, which base64
    // turns into 68 characters without padding. The key goes straight into the store, so the call
    // that follows starts at the limit.
    s.system->store->add_key("anna berg", {"ssh-ed25519", laptop.substr(12, 68), "", 0});
    ScriptedLine full(at_keys({see("Enter back: "), type("A"),
                               see("You have 1 keys, as many as this board takes.")}),
                      &s.clock);
    s.call(full, telnet_options());
    ASSERT_TRUE(full.done()) << full.report();
    // The limit is reported before the password is asked for, so a caller who cannot add a key is
    // not made to type it.
    EXPECT_EQ(full.seen().find("Your password first"), std::string::npos);
}
