// The terminal probe against scripted terminals on a socket.
#include "lines/telnet/terminal_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/cp437.h"
#include "lines/telnet/telnet_channel.h"

namespace {

// Silent reads but answers no cursor request; Cp437 moves one column for each printed byte, Utf8
// one for each decoded character.
enum class Kind { Silent, Cp437, Utf8 };

// A terminal at the other end of a socket that answers cursor requests
// from its own idea of the column, the way its character set makes it
// move; it types "q" before its first answer.
void fake_terminal(int fd, Kind kind, std::atomic<bool>& done) {
    int column = 1;
    std::string pending;
    bool typed = false;
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        // The 20 ms limit brings the loop back to look at done when no bytes come, so that the
        // join in probe_against can finish.
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        pending.append(buf, size_t(n));
        size_t i = 0;
        while (i < pending.size()) {
            unsigned char c = pending[i];
            if (c == 0xff) {  // negotiation: IAC and two more bytes
                if (pending.size() - i < 3) break;
                i += 3;
            } else if (c == 0x1b) {
                // A sequence is taken to end at the first n or K, and one ending in n is answered
                // as a cursor request. Without an end yet, it stays in pending for the next read.
                size_t end = pending.find_first_of("nK", i);
                if (end == std::string::npos) break;
                if (pending[end] == 'n' && kind != Kind::Silent) {
                    std::string answer = (typed ? "" : "q") + std::string("\x1b[7;") +
                                         std::to_string(column) + "R";
                    typed = true;
                    ssize_t ignored = write(fd, answer.data(), answer.size());
                    (void)ignored;
                }
                i = end + 1;
            } else if (c == '\r') {
                column = 1;
                ++i;
            } else if (kind == Kind::Utf8 && c >= 0x80) {
                char32_t cp;
                int len = decode_utf8(std::string_view(pending).substr(i), &cp);
                // Zero means the character is still incomplete, so more bytes are awaited; a
                // negative length is a bad byte, counted as one column.
                if (len == 0) break;
                if (len < 0) len = 1;
                // U+200B takes no column here, while the Cp437 kind moves three columns for its
                // bytes E2 80 8B; that tells the two apart.
                if (cp != 0x200B) ++column;
                i += size_t(len);
            } else {
                ++column;
                ++i;
            }
        }
        pending.erase(0, i);
    }
}

// The input is copied out while the channel still exists, and the thread is joined before its
// socket end is closed and done goes out of scope.
TerminalProbe probe_against(Kind kind, CharsetSetting setting, std::string* typeahead) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::atomic<bool> done{false};
    std::thread peer(fake_terminal, sv[1], kind, std::ref(done));
    TerminalProbe probe;
    {
        TelnetChannel line(sv[0]);
        line.start();
        probe = detect_terminal(line, setting, 300);
        if (typeahead) *typeahead = line.codec().input();
    }
    done = true;
    peer.join();
    close(sv[1]);
    return probe;
}

}  // namespace

TEST(TerminalProbe, ProbesTheTerminalAtTheOtherEnd) {
    // A given setting decides the charset, yet ansi still follows from the answers: Utf8 set to
    // Cp437 gives ansi true and Cp437.
    struct Case {
        Kind kind;
        CharsetSetting setting;
        bool ansi;
        Charset charset;
    } cases[] = {
        {Kind::Silent, std::nullopt, false, Charset::Cp437},
        {Kind::Cp437, std::nullopt, true, Charset::Cp437},
        {Kind::Utf8, std::nullopt, true, Charset::Utf8},
        {Kind::Cp437, Charset::Utf8, true, Charset::Utf8},
        {Kind::Utf8, Charset::Cp437, true, Charset::Cp437},
    };
    int i = 0;
    for (auto& c : cases) {
        std::string typeahead;
        auto probe = probe_against(c.kind, c.setting, &typeahead);
        EXPECT_EQ(probe.ansi, c.ansi) << "case " << i;
        EXPECT_EQ(probe.charset, c.charset) << "case " << i;
        // The q sent ahead of the first answer must still be waiting as input, without the
        // answer's own bytes.
        EXPECT_EQ(typeahead, c.kind == Kind::Silent ? "" : "q") << "case " << i;
        ++i;
    }
}
