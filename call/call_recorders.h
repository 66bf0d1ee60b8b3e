// A call's recorders as the host's one: the tests' dump and the call on
// record, each told of every flush.  Every call has them, a door run too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "session/screen_recorder.h"

class CallRecorders final : public ScreenRecorder {
public:
    // The tests' recorder: `given`, or else the dump PELORAND_SCREEN_DUMP
    // asks for (`sent_before`: the data bytes the line carried before the
    // first flush), kept here.
    void add_tests_recorder(ScreenRecorder* given, uint64_t sent_before);
    // Nothing for none.
    void add(ScreenRecorder* recorder) {
        if (recorder != nullptr) recorders_.push_back(recorder);
    }
    // The host's recorder: these, or none when there are none.
    ScreenRecorder* as_one() { return recorders_.empty() ? nullptr : this; }
    void record(const LocalScreen& screen, size_t bytes_sent) override;

private:
    std::unique_ptr<ScreenRecorder> own_dump_;
    std::vector<ScreenRecorder*> recorders_;
};
