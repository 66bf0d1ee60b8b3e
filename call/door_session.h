// The system behind a door run once the record is taken: the system's
// session (call/system_backend.h) with the door profile in place of a
// user's row, and the host's minutes left as the time limit.
#pragma once

#include <optional>
#include <string>

#include "call/system_backend.h"

class DoorSession final : public SystemBackend {
public:
    // `minutes_left`: the host's; none is no limit.  `clock` as the
    // system's session takes it.
    DoorSession(System& system, int node, std::string board, std::string key,
                std::optional<int> minutes_left, Clock clock = {});

    // Puts the profile into the host for the run with the host-kept
    // password, fills the data block, counts the run in the profile and
    // saves it at once.  False when that save failed.
    bool begin_door(SessionHost& host, const UserRecord& profile, uint32_t baud);

    // The host's minutes less this run's, plus the sysop's adjustments.
    uint16_t time_left() override;
    // Into the door profile; never the board's users.
    SaveResult save_record(const UserRecord& user) override;

private:
    std::string board_;
    std::string key_;
    std::optional<int> minutes_left_;
};
