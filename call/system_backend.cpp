/*
 * Keeps a logged-in call's clock, time limits and record in step with the store. begin() copies
 * the user into the host's record and counts the call, and end() adds the minutes. In between,
 * time_left(), keep_going() and next_due() all work from login_time_, last_input_ and
 * adjust_minutes_, so a change to one of these moves both the limit and the next wake-up. Until
 * count_call() sets user_, no daily limit applies.
 */
#include "call/system_backend.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/monotonic_clock.h"
#include "call/call_values.h"
#include "system/user_store.h"
#include "host/cp437.h"
#include "system/password_hash.h"

SystemBackend::SystemBackend(System& system, int node, std::string password, Clock clock)
    : system_(system), node_(node), password_(std::move(password)), clock_(std::move(clock)) {
    login_time_ = now();
    last_input_ = login_time_;
}

SystemBackend::~SystemBackend() { wipe(password_); }

void SystemBackend::begin(SessionHost& host, const UserRecord& user, uint32_t baud,
                          uint16_t call_level) {
    count_call(host, user, baud, call_level);
    // The last caller is set only once the counted call is in the store.
    if (!host.save_record()) return;
    system_.store->set_last_caller(host.user.name().view());
}

void SystemBackend::count_call(SessionHost& host, const UserRecord& user, uint32_t baud,
                               uint16_t call_level) {
    host_ = &host;
    user_ = &host.user;
    login_time_ = now();
    last_input_ = login_time_;
    host.user = user;
    if (call_level != 0) {
        stored_level_ = user.level();
        host.user.set_level(call_level);
    }
    // The record carries the typed password so that save_record() can see a change by comparing it
    // with password_.
    host.user.password().assign(password_);
    host.values() = call_values(system_, node_, baud, host.user);

    // The record as the store has it, before this call is counted.
    host.mark_record_saved();

    UserRecord& u = host.user;
    RecordDate today = record_date(login_time_);
    // Must come before set_last_date(), or the dates would always match and yesterday's minutes
    // would stay.
    if (u.last_date() != today) u.set_minutes_used_today(0);
    u.set_num_calls(u.num_calls() + 1);
    u.set_last_date(today);
    u.set_last_time(record_time(login_time_));
}

int SystemBackend::minutes_this_call() const {
    // Whole minutes only, so 119 seconds count as 1; a clock set back gives 0.
    std::time_t elapsed = now() - login_time_;
    return elapsed > 0 ? int(elapsed / 60) : 0;
}

// To be called once per call, since each run adds the minutes again.
bool SystemBackend::end(SessionHost& host) {
    UserRecord& u = host.user;
    int minutes = minutes_this_call();
    u.set_minutes_used_today(u.minutes_used_today() + minutes);
    u.set_u32(UserRecord::TOTAL_TIME_USED, u.total_time_used() + uint32_t(minutes));
    bool saved = host.save_record();
    system_.log->write(node_, "Logoff of " + cp437_to_utf8(u.name().view()) + " after " +
                                  std::to_string(minutes) + " min");
    return saved;
}

void SystemBackend::log(std::string_view line) {
    system_.log->write(node_, cp437_to_utf8(line));
}

// Written as it comes, where log() converts from code page 437.
void SystemBackend::log_event(std::string_view line) { system_.log->write(node_, line); }

void SystemBackend::menu_function(SessionHost& host, int function, std::string_view text) {
    show_menu_display_file(system_.text_dir(), function, text, host.terminal().console());
}

uint16_t SystemBackend::time_left() {
    if (user_ == nullptr) return 0xFFFF;
    return user_time_left(system_.limits, *user_, minutes_this_call(), adjust_minutes_);
}

uint16_t SystemBackend::time_online() {
    int minutes = minutes_this_call();
    return minutes > 0xFFFF ? 0xFFFF : uint16_t(minutes);
}

void SystemBackend::adjust_step(int step) {
    if (step > 0 && adjust_minutes_ < INT_MAX / 2) ++adjust_minutes_;
    // A step down with nothing left is dropped, so repeated ones do not pile up.
    if (step < 0 && time_left() > 0) --adjust_minutes_;
}

void SystemBackend::add_minutes(int minutes) {
    long adjusted = long(adjust_minutes_) + minutes;
    adjust_minutes_ = int(std::clamp<long>(adjusted, -INT_MAX / 2, INT_MAX / 2));
}

void SystemBackend::text_function(std::string_view, std::string_view) {}

// Works on a copy, so the host's record keeps the call's level and the password while the store
// gets the stored level.
SaveResult SystemBackend::save_record(const UserRecord& user) {
    UserRecord record = user;
    if (stored_level_) record.set_level(*stored_level_);
    std::string typed(record.password().view());
    SaveResult result;
    try {
        // An empty password field never counts as a change, so it cannot replace the stored
        // password.
        if (typed != password_ && !typed.empty()) {
            RecordDate today = record_date(now());
            record.set_last_password_change(today);
            system_.store->save(record, &typed);
            // Reached only when the save went through. After a failure the host's date and
            // password_ are as before, and the next save sees the change again.
            if (user_ != nullptr) user_->set_last_password_change(today);
            wipe(password_);
            password_ = typed;
            system_.log->write(node_, "Password of " + cp437_to_utf8(record.name().view()) +
                                          " changed");
        } else {
            system_.store->save(record);
        }
    } catch (const StoreRefused& e) {
        result = {SaveResult::Outcome::Refused, e.what()};
    } catch (const std::exception& e) {
        // A StoreError, or whatever else kept the record from the store
        // (the hash's memory): nothing says another try would fail too.
        result = {SaveResult::Outcome::Failed, e.what()};
    }
    wipe(typed);
    std::memset(record.password().data(), 0, record.password().size());
    return result;
}

void SystemBackend::before_exit(SessionHost& host) { host.flush(); }

MonotonicClock::time_point SystemBackend::next_due() {
    std::time_t now = this->now();
    std::time_t at = std::numeric_limits<std::time_t>::max();
    int inactivity = system_.config.inactivity_seconds;
    if (inactivity > 0) at = last_input_ + inactivity;
    if (user_ != nullptr) {
        uint16_t left = time_left();
        // The time left goes down one minute in every minute of the call.
        if (left != 0xFFFF) at = std::min(at, login_time_ + 60 * (minutes_this_call() + left));
    }
    // Neither limit applies, so the clock alone never makes a check due.
    if (at == std::numeric_limits<std::time_t>::max()) return MonotonicClock::time_point::max();
    MonotonicClock::time_point mono = monotonic_now();
    if (at <= now) return mono;
    // The second `at` of the calendar begins this long from now; the
    // calendar's whole seconds may turn a tick after its fine clock's.
    std::chrono::nanoseconds into_second{0};
    if (!clock_) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // The fraction is used only if both readings fall in the same second; otherwise it belongs
        // to a later one.
        if (ts.tv_sec == now) into_second = std::chrono::nanoseconds(ts.tv_nsec);
    }
    // With `at` 3 seconds ahead and 0.4 of the current second gone, the wait is 2.62 seconds.
    return mono + std::chrono::seconds(at - now) - into_second + std::chrono::milliseconds(20);
}

bool SystemBackend::keep_going(SessionHost& /*host*/, std::string& reason) {
    int inactivity = system_.config.inactivity_seconds;
    // Tested first, so its reason is the one given when both limits are reached. The comparison
    // takes in the exact second next_due() aims at.
    if (inactivity > 0 && now() - last_input_ >= inactivity) {
        reason = "No key for " + std::to_string(inactivity) + " seconds: the call ends.";
        system_.log->write(node_, "Inactivity time-out");
        return false;
    }
    if (user_ != nullptr && time_left() == 0) {
        reason = "Your time for today is used up.";
        return false;
    }
    return true;
}
