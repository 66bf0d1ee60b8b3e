// The translation of what terminals send into what the screen library reads.
#include "term/key_translator.h"
#include "tests/support/printable_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds KeyTranslator the bytes of a terminal, with made-up times in microseconds, and compares
// the keys it appends. One table serves two tests: the first keeps the reads as listed, the second
// splits single reads into bytes. In both a late tick then releases or discards whatever is still
// held, before the final comparison. A third test follows the deadline itself. No real clock is
// involved, so the results depend only on the times passed in.
struct Chunk {
    // Counted from the start of the case, not from the chunk before.
    int64_t at_us;
    std::string bytes;
};

// Fields left out of a row take the defaults below, so a row names them only when it checks the
// keys before the tick or cannot be split into bytes.
struct Case {
    const char* name;
    Charset charset;
    std::vector<Chunk> chunks;
    std::string expected;  // after the last chunk and a tick far later
    std::string expected_at_once = "-";  // right after the last chunk, "-" to skip
    // A dropped key split after its ESC leaves that ESC behind: it went out
    // at once, as a lone ESC must.
    bool needs_one_read = false;
};


// Times in the table are written relative to the window where they must fall outside it: an LF at
// W + 1 after a CR counts as a key of its own, while one at 1000 is swallowed.
constexpr int64_t W = KeyTranslator::SEQUENCE_WINDOW_US;

// Built once, on the first call, and shared by both tests that walk it.
const std::vector<Case>& cases() {
    // What is held too long ends in two ways: an unfinished escape sequence is handed on as it
    // came, while half a UTF-8 character is dropped. Strings with a NUL inside need an explicit
    // length, or they would end there. A literal is split after a hex escape when the next letter
    // would be read as another hex digit.
    static const std::vector<Case> table = {
        {"plain text", Charset::Utf8, {{0, "Bergen 5"}}, "Bergen 5"},
        {"DEL is Backspace", Charset::Utf8, {{0, "a\x7f"}}, "a\x08"},
        {"BS stays", Charset::Utf8, {{0, "\x08"}}, "\x08"},
        {"CR", Charset::Utf8, {{0, "\r"}}, "\r"},
        {"CR LF", Charset::Utf8, {{0, "\r\n"}}, "\r"},
        {"CR NUL", Charset::Utf8, {{0, std::string("\r\0", 2)}}, "\r"},
        {"bare LF", Charset::Utf8, {{0, "\n"}}, "\r"},
        {"LF LF", Charset::Utf8, {{0, "\n\n"}}, "\r\r"},
        {"CR CR", Charset::Utf8, {{0, "\r\r"}}, "\r\r"},
        {"CR LF LF", Charset::Utf8, {{0, "\r\n\n"}}, "\r\r"},
        {"NUL alone", Charset::Utf8, {{0, std::string("a\0b", 3)}}, "ab"},
        {"CR then LF in the next read", Charset::Utf8, {{0, "\r"}, {1000, "\n"}}, "\r"},
        {"CR then LF much later", Charset::Utf8, {{0, "\r"}, {W + 1, "\n"}}, "\r\r"},
        {"ANSI arrows pass", Charset::Utf8, {{0, "\x1b[A\x1b[B\x1b[C\x1b[D"}},
         "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"ESC [ H and ESC [ K pass", Charset::Utf8, {{0, "\x1b[H\x1b[K"}}, "\x1b[H\x1b[K"},
        {"SS3 arrows", Charset::Utf8, {{0, "\x1bOA\x1bOB\x1bOC\x1bOD"}},
         "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"Home variants", Charset::Utf8, {{0, "\x1b[1~\x1b[7~\x1bOH"}}, "\x1b[H\x1b[H\x1b[H"},
        {"End variants", Charset::Utf8, {{0, "\x1b[4~\x1b[8~\x1b[F\x1bOF"}},
         "\x1b[K\x1b[K\x1b[K\x1b[K"},
        {"modified arrow", Charset::Utf8, {{0, "\x1b[1;5A\x1b[1;2F"}}, "\x1b[A\x1b[K"},
        {"function keys dropped", Charset::Utf8,
         {{0, "\x1bOP\x1bOQ\x1b[15~\x1b[24~\x1b[[A\x1b[1;2P"}}, "", "-", true},
        {"PgUp PgDn Insert Delete dropped", Charset::Utf8, {{0, "a\x1b[5~\x1b[6~\x1b[2~\x1b[3~b"}},
         "ab", "-", true},
        {"other finals dropped", Charset::Utf8, {{0, "\x1b[E\x1b[Z\x1b[G\x1b[I\x1b[O"}}, "", "-", true},
        {"mouse report dropped", Charset::Utf8, {{0, "\x1b[<0;12;5M"}}, "", "-", true},
        {"lone ESC at once", Charset::Utf8, {{0, "\x1b"}}, "\x1b", "\x1b"},
        {"ESC then arrow in the next read", Charset::Utf8, {{0, "\x1b"}, {2000, "[A"}},
         "\x1b[A"},
        {"ESC then SS3 rest in the next read", Charset::Utf8, {{0, "\x1b"}, {2000, "OD"}},
         "\x1b[D"},
        {"ESC then SS3 rest too late", Charset::Utf8, {{0, "\x1b"}, {W + 5, "OD"}}, "\x1bOD"},
        {"ESC then function key rest", Charset::Utf8, {{0, "\x1b"}, {100, "[15~x"}}, "\x1bx"},
        {"ESC ESC", Charset::Utf8, {{0, "\x1b\x1b"}}, "\x1b\x1b"},
        {"Alt and a key", Charset::Utf8, {{0, "\x1bx"}}, "\x1bx"},
        {"ESC and DEL", Charset::Utf8, {{0, "\x1b\x7f"}}, "\x1b\x08"},
        {"sequence held until complete", Charset::Utf8, {{0, "\x1b[1"}, {500, "~"}}, "\x1b[H",
         "\x1b[H"},
        {"incomplete sequence given up", Charset::Utf8, {{0, "\x1b[1"}}, "\x1b[1", ""},
        {"broken sequence handed on", Charset::Utf8, {{0, "\x1b[1\r"}}, "\x1b[1\r"},
        {"ESC O and a control", Charset::Utf8, {{0, "\x1bO\r"}}, "\x1bO\r"},
        {"overlong parameters", Charset::Utf8,
         {{0, "\x1b[" + std::string(40, '1') + "~"}},
         "\x1b[" + std::string(40, '1') + "~"},
        {"UTF-8 to code page 437", Charset::Utf8, {{0, "\xc3\xa4\xc3\x9f\xe2\x94\x80"}},
         "\x84\xe1\xc4"},
        {"UTF-8 split over reads", Charset::Utf8, {{0, "\xe2\x94"}, {300, "\x80"}}, "\xc4"},
        {"UTF-8 without a byte dropped", Charset::Utf8, {{0, "a\xe2\x82\xac" "b"}}, "ab"},
        {"emoji dropped", Charset::Utf8, {{0, "\xf0\x9f\x98\x80z"}}, "z"},
        {"glyphs of controls dropped", Charset::Utf8, {{0, "\xe2\x86\x90\xe2\x99\xaa\xe2\x8c\x82"}},
         ""},
        {"malformed UTF-8 dropped", Charset::Utf8, {{0, "\xff\x80\xc3x"}}, "x"},
        {"half a character given up", Charset::Utf8, {{0, "\xc3"}, {W + 1, "y"}}, "y"},
        {"code page 437 passes high bytes", Charset::Cp437, {{0, "\x84\xe1\xff"}}, "\x84\xe1\xff"},
        {"code page 437 DEL", Charset::Cp437, {{0, "\x7f"}}, "\x08"},
        {"code page 437 SS3", Charset::Cp437, {{0, "\x1bOA"}}, "\x1b[A"},
    };
    return table;
}

TEST(KeyTranslator, Table) {
    for (const Case& c : cases()) {
        // A new translator for each case, since held bytes and a remembered CR would carry over
        // into the next.
        KeyTranslator t(c.charset);
        std::string keys;
        int64_t last = 0;
        for (const Chunk& chunk : c.chunks) {
            t.feed(chunk.bytes, chunk.at_us, keys);
            last = chunk.at_us;
        }
        // Shows what goes out without waiting: a lone ESC is there already, while ESC [ 1 has
        // given nothing yet.
        if (std::string(c.expected_at_once) != "-") {
            EXPECT_EQ(printable_bytes(keys), printable_bytes(c.expected_at_once)) << c.name << " (at once)";
        }
        // Ten windows after the last read, whatever is held is past its deadline.
        t.tick(last + 10 * W, keys);
        EXPECT_EQ(printable_bytes(keys), printable_bytes(c.expected)) << c.name;
        // No deadline means that nothing is held any more.
        EXPECT_EQ(t.deadline_us(), KeyTranslator::NEVER) << c.name;
    }
}

TEST(KeyTranslator, ByteByByteGivesTheSameAsOneRead) {
    // A terminal on a slow line delivers byte by byte, within the window.
    for (const Case& c : cases()) {
        // Cases of several chunks test their own timing, which splitting would destroy. Of the
        // rest, an arrow survives: ESC goes out at once and [ A follows. ESC O P would leave its
        // ESC behind, where one read drops it whole.
        if (c.chunks.size() != 1 || c.needs_one_read) continue;
        KeyTranslator t(c.charset);
        std::string keys;
        int64_t at = 0;
        // The bytes come 10 microseconds apart. The view points at the loop variable and is good
        // for this call only.
        for (char b : c.chunks[0].bytes) t.feed(std::string_view(&b, 1), at += 10, keys);
        t.tick(at + 10 * W, keys);
        EXPECT_EQ(printable_bytes(keys), printable_bytes(c.expected)) << c.name;
    }
}

TEST(KeyTranslator, DeadlineFollowsWhatIsHeld) {
    KeyTranslator t(Charset::Utf8);
    std::string keys;
    EXPECT_EQ(t.deadline_us(), KeyTranslator::NEVER);
    t.feed("\x1b[", 1000, keys);
    EXPECT_EQ(keys, "");
    // The window runs from the read that brought the bytes.
    EXPECT_EQ(t.deadline_us(), 1000 + W);
    // One microsecond short of the deadline, nothing may be released.
    t.tick(1000 + W - 1, keys);
    EXPECT_EQ(keys, "");
    // Another byte of the same sequence starts the window again: the deadline moves from 1000 + W
    // to 1500 + W.
    t.feed("2", 1500, keys);
    EXPECT_EQ(t.deadline_us(), 1500 + W);
    // The deadline itself counts as expired, so a tick at exactly that time hands on all three
    // bytes, including the ESC held since the first read.
    t.tick(1500 + W, keys);
    EXPECT_EQ(printable_bytes(keys), printable_bytes("\x1b[2"));
    EXPECT_EQ(t.deadline_us(), KeyTranslator::NEVER);
}

}  // namespace
