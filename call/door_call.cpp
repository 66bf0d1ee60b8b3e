/*
 * Runs one door call from the node claim to the farewell line. run_door_call makes sure there is a
 * claim and hands it to a DoorRun, whose constructor wires backend, recorders and host together.
 * Its run method looks up the kept profile or seeds a new one, lays the host's fields over it,
 * saves it through a DoorSession and only then starts the editor. After the editor the backend
 * ends the call, and the records from before and after are compared for the log and returned to
 * the line.
 */
#include "call/door_call.h"

#include <cstring>
#include <ctime>

#include "call/call_recorders.h"
#include "call/call_recording.h"
#include "call/door_changes.h"
#include "call/door_session.h"
#include "host/cp437.h"
#include "host/host_services.h"
#include "session/poll_pacer.h"
#include "session/window_notice.h"
#include "system/system_log.h"
#include "system/user_store.h"

namespace {

// The one line a door caller reads after the editor: the password box
// of a door run answers every old password as wrong, and this says why.
constexpr const char* PASSWORD_KEPT =
    "Your password is kept by your BBS: change it there. Back to your BBS now.";
constexpr const char* NO_MINUTES_LEFT = "You have no time left on your BBS. Back to your BBS now.";

// This name serves as the record's handle, as part of the profile key and as the caller's name in
// the log, so all three agree.
std::string shown_name(const DoorCaller& caller) {
    return caller.alias.empty() ? caller.name : caller.alias;
}

// A first run's record: the host's values for the editor's fields, and
// the switches a caller of that terminal starts with.
UserRecord seeded_profile(const DoorCaller& caller, bool ansi, std::time_t now) {
    UserRecord r;
    r.city().assign(caller.city);
    r.state().assign(caller.state);
    r.voice_phone().assign(caller.voice_phone);
    r.data_phone().assign(caller.data_phone);
    if (caller.birth_date) r.set_birth_date(*caller.birth_date);
    // 0 means the host gave no length; the new record's own value then stays.
    if (caller.screen_length != 0) r.set_screen_length(caller.screen_length);
    r.set_user_flags(ansi ? (UF_ANSI | UF_CLEAR_SCREEN) : 0);
    r.set_first_login(record_date(now));
    return r;
}

// The fields the host owns, from the host on every run.
void apply_host_fields(UserRecord& r, const DoorCaller& caller) {
    // Name and alias stand in for each other, so a caller who comes with just one of them gets
    // both fields filled.
    r.name().assign(caller.name.empty() ? caller.alias : caller.name);
    r.handle().assign(shown_name(caller));
    // A level or expiration the host did not send leaves the profile's value from an earlier run
    // in place.
    if (caller.level) r.set_level(*caller.level);
    if (caller.expiration) r.set_date(UserRecord::EXPIRATION_DATE, *caller.expiration);
    r.set_record_number(caller.record_number);
}

// One run's objects, for a single call of run. System, caller, options and claim are held by
// reference and must outlive it.
class DoorRun {
public:
    DoorRun(System& system, Line& line, Terminal& terminal, const DoorCaller& caller,
            const DoorCallOptions& options, NodeClaim& claim)
        : system_(system),
          caller_(caller),
          options_(options),
          claim_(claim),
          backend_(system, claim.node(), options.keep_going),
          host_(line, terminal, backend_) {
        if (options.clock != nullptr) host_.set_clock(*options.clock);
        host_.set_save_retry_seconds(system.config.save_retry_seconds);
        recorders_.add_tests_recorder(options.recorder, options.sent_before);
        if (system.config.record_calls) {
            recording_ = start_call_recording(
                system.dir, claim.node(), "Node " + std::to_string(claim.node()) + ", " + peer(),
                [this](const std::string& what) { log(what); });
            recorders_.add(recording_.get());
        }
        host_.set_recorder(recorders_.as_one());
        host_.add_typeahead(options.typeahead);
        backend_.listen_for_sysop(options.line_name, peer(), host_, recorders_.as_one());
        if (backend_.listening_for_sysop()) host_.set_longest_sleep(PollPacer::LONGEST_SLEEP);
        backend_.watch_claim(&claim_);
    }

    DoorCallResult run() {
        DoorCallResult result;
        result.node = claim_.node();
        std::string key = door_profile_key(caller_.record_number, shown_name(caller_));
        std::string who = cp437_to_utf8(shown_name(caller_));
        std::optional<UserRecord> kept;
        try {
            // Looked up before anything is shown or saved, so a store that fails here ends the run
            // with no trace but the log line.
            kept = system_.store->find_door_profile(caller_.board, key);
        } catch (const std::exception& e) {
            result.outcome = DoorCallResult::Outcome::Refused;
            result.error = e.what();
            log(std::string("Door run refused: the store failed: ") + e.what());
            return result;
        }
        // "door BOARD:N", as `who` shows the run; a line that names the run
        // by its own peer names the board apart.
        std::string run_name = options_.line_name + " " + peer();
        if (!options_.peer.empty()) run_name += ", board " + caller_.board;
        log("Door run start: " + run_name + ", caller " + who +
            (caller_.record_number != 0 ? " (record " + std::to_string(caller_.record_number) + ")"
                                        : "") +
            (kept ? "" : ", a new profile") +
            (caller_.host_software.empty() ? "" : ", host " + caller_.host_software));
        // Tested ahead of begin_door, so a caller without minutes gets no new profile and no run
        // counted. Zero and negative values both end here; a missing value means no limit and
        // passes.
        if (caller_.minutes_left && *caller_.minutes_left <= 0) {
            host_.run_screen([] { host_print("\r\n%s\r\n", NO_MINUTES_LEFT); host_delay(0); });
            log("Door run end: " + who + ": no time left");
            result.outcome = DoorCallResult::Outcome::NoTimeLeft;
            return result;
        }
        UserRecord profile =
            kept ? *kept : seeded_profile(caller_, options_.ansi, std::time(nullptr));
        apply_host_fields(profile, caller_);
        SystemBackend::Clock seconds;
        if (options_.clock != nullptr) {
            // The session reads the same clock as the host, so minutes used and the host's own
            // timing agree. The pointer is copied into the function, so the clock must outlive the
            // session. With no clock given, `seconds` stays empty.
            seconds = [clock = options_.clock] { return clock->seconds(); };
        }
        auto session = std::make_unique<DoorSession>(system_, claim_.node(), caller_.board, key,
                                                     caller_.minutes_left, seconds);
        // Ownership moves to the backend below; this reference keeps the session within reach for
        // begin_door.
        DoorSession& door = *session;
        // The backend saves through the session from its first save on:
        // the one that makes a first run's profile.
        backend_.door_in(std::move(session));
        bool saved = door.begin_door(host_, profile, options_.baud);
        // Taken after begin_door, so that the host's fields and the counted run are part of the
        // starting point and are not reported as changes by the caller.
        result.before = host_.user;
        SessionHost::End end = SessionHost::End::Plugin;
        if (saved) {
            end = host_.run_screen([&] { tell_of_small_window(host_); });
            // The editor starts only when the notice ended normally; a line dropped during the
            // notice skips it.
            if (end == SessionHost::End::Plugin) end = host_.run_plugin_once();
        } else {
            end = SessionHost::End::SaveFailed;
        }
        if (end == SessionHost::End::LineDropped) {
            log("Line dropped: " + who);
            result.outcome = DoorCallResult::Outcome::LineDropped;
        } else if (end == SessionHost::End::Stopped) {
            std::string reason = host_.stop_reason();
            log("Door run ended: " + who + (reason.empty() ? "" : ": " + reason));
        }
        backend_.end(host_);  // the run's minutes, the profile saved, the logoff logged
        // Checked after backend_.end because that call saves too. A failed save replaces
        // LineDropped as the outcome, since it means that changes may be lost.
        if (end == SessionHost::End::SaveFailed || !host_.save_error().empty()) {
            result.outcome = DoorCallResult::Outcome::SaveFailed;
            result.error = host_.save_error();
        }
        result.after = host_.user;
        // Wiped only now, when the last save is over, and in all three copies, so that the result
        // handed back carries no password.
        std::memset(result.before.password().data(), 0, result.before.password().size());
        std::memset(result.after.password().data(), 0, result.after.password().size());
        std::memset(host_.user.password().data(), 0, host_.user.password().size());
        FieldChanges changes = changed_fields(result.before, result.after);
        std::string names;
        // The log gets the names of the changed fields but not their values.
        for (const auto& change : changes) names += (names.empty() ? "" : ", ") + change.first;
        log("Door run end: " + who + (names.empty() ? ", nothing changed" : ", changed " + names));
        // Only a caller whose editor ended normally is told; after a dropped line, a stop or a
        // failed save this is skipped.
        if (end == SessionHost::End::Plugin) {
            host_.run_screen([] { host_print("\r\n%s\r\n", PASSWORD_KEPT); host_delay(0); });
        }
        return result;
    }

private:
    std::string peer() const {
        if (!options_.peer.empty()) return options_.peer;
        return caller_.board + ":" + std::to_string(caller_.host_node);
    }
    void log(const std::string& line) { system_.log->write(claim_.node(), line); }

    System& system_;
    const DoorCaller& caller_;
    const DoorCallOptions& options_;
    NodeClaim& claim_;
    // Members are built in this order and destroyed in reverse: host_ is constructed on backend_,
    // so backend_ has to stay above it.
    CallBackend backend_;
    std::unique_ptr<CallRecording> recording_;
    CallRecorders recorders_;
    SessionHost host_;
};

}  // namespace

DoorCallResult run_door_call(System& system, Line& line, Terminal& terminal,
                             const DoorCaller& caller, const DoorCallOptions& options,
                             std::unique_ptr<NodeClaim> claim) {
    DoorCallResult result;
    // No claim from the line: a door node is taken here. An exception and an empty claim both come
    // back as Refused, each with its own error text.
    if (!claim) {
        try {
            claim = system.nodes->take_door_node();
        } catch (const std::exception& e) {
            result.outcome = DoorCallResult::Outcome::Refused;
            result.error = e.what();
            return result;
        }
    }
    if (!claim) {
        result.outcome = DoorCallResult::Outcome::Refused;
        result.error = "no door node number is free";
        return result;
    }
    // The run refers to the claim, which as a parameter outlives this local object.
    DoorRun run(system, line, terminal, caller, options, *claim);
    return run.run();
}
