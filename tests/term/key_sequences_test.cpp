// The table of what terminals send for a key, and where a sequence ends.
#include "term/key_sequences.h"
#include "tests/support/printable_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace key_modifier;

TEST(KeySequences, EveryKeyInEachOfItsSpellings) {
    struct Case {
        std::string sequence;
        std::optional<SequenceKey> key;
    };
    const std::vector<Case> cases = {
        {"\x1b[A", SequenceKey{TermKey::Up}},
        {"\x1bOA", SequenceKey{TermKey::Up}},
        {"\x1b[B", SequenceKey{TermKey::Down}},
        {"\x1bOC", SequenceKey{TermKey::Right}},
        {"\x1b[D", SequenceKey{TermKey::Left}},
        {"\x1b[1;5A", SequenceKey{TermKey::Up, CTRL}},
        {"\x1b[1;2D", SequenceKey{TermKey::Left, SHIFT}},
        {"\x1b[1;3C", SequenceKey{TermKey::Right, ALT}},
        {"\x1b[1;8B", SequenceKey{TermKey::Down, SHIFT | ALT | CTRL}},
        {"\x1bO1;5A", SequenceKey{TermKey::Up, CTRL}},
        {"\x1b[1A", SequenceKey{TermKey::Up}},
        // Home and End in every form.
        {"\x1b[H", SequenceKey{TermKey::Home}},
        {"\x1bOH", SequenceKey{TermKey::Home}},
        {"\x1b[1~", SequenceKey{TermKey::Home}},
        {"\x1b[7~", SequenceKey{TermKey::Home}},
        {"\x1b[1;5H", SequenceKey{TermKey::Home, CTRL}},
        {"\x1b[F", SequenceKey{TermKey::End}},
        {"\x1bOF", SequenceKey{TermKey::End}},
        {"\x1b[4~", SequenceKey{TermKey::End}},
        {"\x1b[8~", SequenceKey{TermKey::End}},
        {"\x1b[K", SequenceKey{TermKey::End}},
        {"\x1b[2~", SequenceKey{TermKey::Insert}},
        {"\x1b[3~", SequenceKey{TermKey::Delete}},
        {"\x1b[5~", SequenceKey{TermKey::PageUp}},
        {"\x1b[6~", SequenceKey{TermKey::PageDown}},
        {"\x1b[5;5~", SequenceKey{TermKey::PageUp, CTRL}},
        {"\x1b[6;5~", SequenceKey{TermKey::PageDown, CTRL}},
        {"\x1b[6;2~", SequenceKey{TermKey::PageDown, SHIFT}},
        // Function keys.
        {"\x1bOP", SequenceKey{TermKey::F1}},
        {"\x1bOS", SequenceKey{TermKey::F4}},
        {"\x1b[1;2P", SequenceKey{TermKey::F1, SHIFT}},
        {"\x1b[11~", SequenceKey{TermKey::F1}},
        {"\x1b[15~", SequenceKey{TermKey::F5}},
        {"\x1b[17~", SequenceKey{TermKey::F6}},
        {"\x1b[21~", SequenceKey{TermKey::F10}},
        {"\x1b[23~", SequenceKey{TermKey::F11}},
        {"\x1b[24;5~", SequenceKey{TermKey::F12, CTRL}},
        {"\x1b[[A", SequenceKey{TermKey::F1}},
        {"\x1b[[E", SequenceKey{TermKey::F5}},
        // No key: the modifier is never the key's own number, ESC [ K and
        // the console's keys take no parameters, SS3 has no tilde keys,
        // reports are no keys, a modifier we do not know is none.
        {"\x1b[2A", std::nullopt},
        {"\x1b[;5A", std::nullopt},
        {"\x1b[5A", std::nullopt},
        {"\x1b[1K", std::nullopt},
        {"\x1bOK", std::nullopt},
        {"\x1bO5~", std::nullopt},
        {"\x1b[~", std::nullopt},
        {"\x1b[01~", std::nullopt},
        {"\x1b[16~", std::nullopt},
        {"\x1b[[Z", std::nullopt},
        {"\x1b[2;2R", std::nullopt},
        {"\x1b[<0;12;5M", std::nullopt},
        {"\x1b[Z", std::nullopt},
        {"\x1b[1;99A", SequenceKey{TermKey::Up}},
        {"\x1b[1;xA", SequenceKey{TermKey::Up}},
        // Not a whole sequence at all.
        {"\x1b[", std::nullopt},
        {"\x1bx", std::nullopt},
        {"[A", std::nullopt},
        {"\x1b[1", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<SequenceKey> got = sequence_key(c.sequence);
        ASSERT_EQ(got.has_value(), c.key.has_value()) << printable_bytes(c.sequence);
        if (!got) continue;
        EXPECT_EQ(int(got->key), int(c.key->key)) << printable_bytes(c.sequence);
        EXPECT_EQ(int(got->modifiers), int(c.key->modifiers)) << printable_bytes(c.sequence);
    }
}

TEST(KeySequences, WhereASequenceEnds) {
    struct Case {
        std::string bytes;
        size_t length;
    };
    const std::vector<Case> cases = {
        {"\x1b", 0},
        {"\x1b[", 0},
        {"\x1b[1;5", 0},
        {"\x1bO", 0},
        {"\x1b[[", 0},
        {"\x1b[A", 3},
        {"\x1b[Axyz", 3},
        {"\x1bOA\x1bOB", 3},
        {"\x1b[1;5A", 6},
        {"\x1b[6;5~y", 6},
        {"\x1b[[A", 4},
        {"\x1b[2;2R", 6},
        // ESC and any other byte: the ESC alone.
        {"\x1bx", 1},
        {"\x1b\x1b[A", 1},
        // Broken by a control byte: what came before it.
        {"\x1b[1\r", 3},
        {"\x1bO\r", 2},
        {"\x1b[[1", 3},
        // Too long for a key: the bytes that fit.
        {"\x1b[" + std::string(40, '1') + "~", MAX_KEY_SEQUENCE},
        {"\x1b[" + std::string(MAX_KEY_SEQUENCE - 2, '1') + "~", MAX_KEY_SEQUENCE + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_sequence_length(c.bytes), c.length) << printable_bytes(c.bytes);
    }
}

}  // namespace
