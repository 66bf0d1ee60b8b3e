// One door run: a caller of another board, who logged in there, goes
// straight into the editor with the door profile of (board, key), the
// same on every line a door caller comes by (a drop file's run, RLogin).
//
// No login and no password of ours: the record's password for the run is
// HOST_KEPT_PASSWORD, so the editor cannot change it, and the caller is
// told at the end that the password is kept by the caller's own board.
// The fields the host owns (name, alias, level, expiry) are the host's on
// every run; the fields the editor owns (address lines, fax, country,
// state, city, phones, birth date, the switches) are the profile's once it
// exists, seeded from the host's values on the first run.  The host's
// minutes left are the run's time limit.  Every change the caller confirms
// is in the store at the next flush, so a dropped line loses none.
//
// The run takes a door node (NodeRegistry::take_door_node) unless the
// line gives it a node: it shows in `who` as its own kind, counts against
// no `[system] nodes`, writes its activity file under its own number, and
// can be watched with `spy` and ended with `kick`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "call/call_backend.h"
#include "host/records.h"
#include "session/line.h"
#include "session/screen_recorder.h"
#include "session/session_host.h"
#include "system/node_registry.h"
#include "system/system.h"
#include "term/terminal.h"

struct DoorCaller {
    // The board as the sysop names it (UTF-8): `--board`, `[door] board`,
    // or the RLogin row's name.  The host's own name for itself is never
    // the key.
    std::string board;
    // The caller's record number on that board; 0: none, and the profile
    // is keyed by the alias instead.
    uint32_t record_number = 0;
    // The host's fields, taken on every run (code page 437).
    std::string name;   // the real name; empty: the alias
    std::string alias;  // the name the caller goes by there; empty: the name
    std::optional<uint16_t> level;
    std::optional<int> minutes_left;  // none: no limit
    std::optional<RecordDate> expiration;
    int host_node = 0;          // the host's node number; 0: none
    std::string host_software;  // for the log only (UTF-8)
    // The editor's fields as the host knows them: the first run's seeds.
    std::string city;
    std::string state;
    std::string voice_phone;
    std::string data_phone;
    std::optional<RecordDate> birth_date;
    uint16_t screen_length = 0;  // 0: none given
};

struct DoorCallOptions {
    // The kind of run as the sysop's tools show it, and where from: empty
    // peer is "BOARD:N" (the host's node).
    std::string line_name = "door";
    std::string peer;
    // The terminal answered the probe (or the drop file's emulation says
    // ANSI where it did not): a new profile's ANSI switch.
    bool ansi = true;
    // Bytes the caller sent before the run (typed during the probe).
    std::string typeahead;
    // The line's own test at every poll (a stop signal, carrier loss).
    CallBackend::LineGoing keep_going;
    // Data bytes the line carried before the run.
    uint64_t sent_before = 0;
    ScreenRecorder* recorder = nullptr;  // none: the test dump, if asked for
    SessionClock* clock = nullptr;       // none: the real one
    uint32_t baud = 0;
};

struct DoorCallResult {
    enum class Outcome {
        Done,         // the caller left the editor, or a limit ended the run
        NoTimeLeft,   // the host gave no minutes: told in one line, nothing run
        LineDropped,  // carrier lost; the record saved
        SaveFailed,   // a change could not be saved, which ended the run
        Refused,      // no node to be had, or the store could not be used
    };
    Outcome outcome = Outcome::Done;
    int node = 0;
    std::string error;  // why, for SaveFailed and Refused
    // The profile as the run began (the host's fields applied) and as it
    // ended, for what goes back to the host.
    UserRecord before;
    UserRecord after;
};

DoorCallResult run_door_call(System& system, Line& line, Terminal& terminal,
                             const DoorCaller& caller, const DoorCallOptions& options,
                             std::unique_ptr<NodeClaim> claim = nullptr);
