// Bytes on the wire for the reference session of the profile editor (see
// bench/reference_session.h), as the product sends them, against the
// baseline that sends every output call as it comes.
//
// The session runs once per terminal (emulation and character set), each
// time on a new system, so that every run starts alike.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/reference_session.h"
#include "host/records.h"

int main() {
    char pattern[] = "/tmp/pelorand-bench-XXXXXX";
    char* root = ::mkdtemp(pattern);
    if (root == nullptr) return 1;
    const uint32_t plain = UF_ANSI | UF_CLEAR_SCREEN;
    const CallerTerminal kinds[] = {
        {"ANSI, code page 437", Charset::Cp437, plain},
        {"ANSI, UTF-8", Charset::Utf8, plain},
        {"AVATAR, code page 437", Charset::Cp437, plain | UF_AVATAR},
        {"AVATAR/plus, code page 437", Charset::Cp437, plain | UF_AVATAR_PLUS},
    };
    std::printf("Bytes on the wire, reference session through the session host, from the first key\n");
    std::printf("  %-28s %9s %9s  %-15s  %11s  %s\n", "terminal", "bytes", "baseline",
                "of the baseline", "first paint", "call on the host's clock");
    bool all_ok = true;
    int n = 0;
    for (const CallerTerminal& kind : kinds) {
        std::string dir = std::string(root) + "/system" + std::to_string(++n);
        ReferenceRun m = run_reference_session(kind, dir);
        all_ok = all_ok && m.as_scripted;
        std::printf("  %-28s %9zu %9zu  %14.1f%%  %11zu  %.1f s%s\n", kind.name, m.bytes,
                    m.baseline, 100.0 * double(m.bytes) / double(m.baseline), m.first_paint,
                    m.host_seconds,
                    m.as_scripted ? "" : "  (THE SESSION DID NOT GO AS SCRIPTED)");
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return all_ok ? 0 : 1;
}
