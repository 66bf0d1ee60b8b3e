#include "call/door_session.h"

#include <cstring>

#include "call/call_values.h"
#include "call/host_kept_password.h"
#include "system/user_store.h"

DoorSession::DoorSession(System& system, int node, std::string board, std::string key,
                         std::optional<int> minutes_left, Clock clock)
    : SystemBackend(system, node, std::string(HOST_KEPT_PASSWORD), std::move(clock)),
      board_(std::move(board)),
      key_(std::move(key)),
      minutes_left_(minutes_left) {}

bool DoorSession::begin_door(SessionHost& host, const UserRecord& profile, uint32_t baud) {
    host_ = &host;
    user_ = &host.user;
    login_time_ = now();
    last_input_ = login_time_;
    host.user = profile;
    host.user.password().assign(HOST_KEPT_PASSWORD);
    host.values() = call_values(system_, node_, baud, host.user);
    host.mark_record_saved();
    UserRecord& u = host.user;
    RecordDate today = record_date(login_time_);
    if (u.last_date() != today) u.set_minutes_used_today(0);
    u.set_num_calls(u.num_calls() + 1);
    u.set_last_date(today);
    u.set_last_time(record_time(login_time_));
    // A profile is made by its first save: this one, for a first run.
    return host.save_record();
}

uint16_t DoorSession::time_left() {
    if (!minutes_left_) return 0xFFFF;
    long left = long(*minutes_left_) - minutes_this_call() + adjust_minutes_;
    if (left <= 0) return 0;
    return left >= 0xFFFF ? 0xFFFE : uint16_t(left);
}

SaveResult DoorSession::save_record(const UserRecord& user) {
    UserRecord record = user;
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
