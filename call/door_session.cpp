/*
 * Adapts the system's session to a door run: begin_door counts the run and makes the first save,
 * time_left works from the host's minutes, and saves go to the profile under board and key.
 */
#include "call/door_session.h"

#include <cstring>

#include "call/host_kept_password.h"
#include "system/user_store.h"

DoorSession::DoorSession(System& system, int node, std::string board, std::string key,
                         std::optional<int> minutes_left, Clock clock)
    : SystemBackend(system, node, std::string(HOST_KEPT_PASSWORD), std::move(clock)),
      board_(std::move(board)),
      key_(std::move(key)),
      minutes_left_(minutes_left) {}

bool DoorSession::begin_door(SessionHost& host, const UserRecord& profile, uint32_t baud) {
    count_call(host, profile, baud, 0);
    // A profile is made by its first save: this one, for a first run.
    return host.save_record();
}

uint16_t DoorSession::time_left() {
    if (!minutes_left_) return 0xFFFF;
    // With 30 minutes given, 12 used and 5 added by the sysop, 23 are left.
    long left = long(*minutes_left_) - minutes_this_call() + adjust_minutes_;
    if (left <= 0) return 0;
    // 0xFFFF stands for no limit, so a real remainder stops at 0xFFFE.
    return left >= 0xFFFF ? 0xFFFE : uint16_t(left);
}

SaveResult DoorSession::save_record(const UserRecord& user) {
    UserRecord record = user;
    // Cleared in the copy only; the host's record keeps its password for the run.
    std::memset(record.password().data(), 0, record.password().size());
    try {
        system_.store->save_door_profile(board_, key_, record, now());
    } catch (const StoreRefused& e) {
        return {SaveResult::Outcome::Refused, e.what()};
    } catch (const std::exception& e) {
        return {SaveResult::Outcome::Failed, e.what()};
    }
    return {};
}
