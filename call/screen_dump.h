// The screen recorder of the tests: with PELORAND_SCREEN_DUMP set, each
// screen the caller was sent is appended to that file as one line of
// JSON, with the position in the caller's data stream where it is
// complete, so that a test can check that its emulator shows what the
// host holds.
//
//   {"offset": N, "rows": ["80 characters", ... 25], "attrs": [[80 numbers], ... 25],
//    "cursor": [column, row]}
//
// Characters are the cells' glyphs (NUL as a blank), escaped as \uXXXX
// outside printable ASCII.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/screen_recorder.h"

class ScreenDump final : public ScreenRecorder {
public:
    // `offset` is how many data bytes the line carried before the first
    // recorded flush (the terminal probe's questions).
    ScreenDump(std::string path, uint64_t offset) : path_(std::move(path)), offset_(offset) {}
    void record(const LocalScreen& screen, size_t bytes_sent) override;

private:
    std::string path_;
    uint64_t offset_;
};

// The dump the environment asks for, or none.
std::unique_ptr<ScreenRecorder> screen_dump_from_environment(uint64_t offset);

// One screen as the dump's JSON line, newline included.
std::string screen_dump_line(const LocalScreen& screen, uint64_t offset);
