/*
 * Hands each flush of the screen to the recorders in the order they were added, with the
 * environment's dump standing in when no tests' recorder is given.
 */
#include "call/call_recorders.h"

#include "call/screen_dump.h"

void CallRecorders::add_tests_recorder(ScreenRecorder* given, uint64_t sent_before) {
    if (given == nullptr) {
        own_dump_ = screen_dump_from_environment(sent_before);
        given = own_dump_.get();
    }
    add(given);
}

void CallRecorders::record(const LocalScreen& screen, size_t bytes_sent) {
    for (ScreenRecorder* recorder : recorders_) recorder->record(screen, bytes_sent);
}
