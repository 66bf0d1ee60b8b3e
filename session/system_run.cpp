/*
 * Takes one caller from a free node through the login to the plug-in and books the call at the
 * end. A full system or a failed login returns early with its outcome, before a session exists.
 * After that the backend, the line wrapper and the session host are built in this order because
 * each refers to what was built before it. ActivityChannel reports what the caller types to the
 * backend's inactivity timer.
 */
#include "session/system_run.h"

#include "host/cp437.h"
#include "system/node_registry.h"
#include "system/password_hash.h"
#include "session/system_backend.h"

namespace {

// The caller's line, telling the session when something was typed.
class ActivityChannel : public Line {
public:
    ActivityChannel(Line& line, SystemBackend& session)
        : line_(line), session_(session) {}
    void send(std::string_view bytes) override { line_.send(bytes); }
    bool read_available(std::string& into) override {
        size_t before = into.size();
        bool alive = line_.read_available(into);
        // Only growth counts, not bytes already in the buffer: a poll that brings nothing must
        // leave the inactivity time running.
        if (into.size() != before) session_.note_input();
        return alive;
    }
    void wait_input(int64_t timeout_us) override { line_.wait_input(timeout_us); }

private:
    Line& line_;
    SystemBackend& session_;
};

}  // namespace

VisitResult run_visit(SystemFiles& system, Line& channel, Terminal& terminal,
                      LoginOptions options, uint32_t baud,
                      std::function<bool(SessionHost&, std::string&)> keep_going) {
    VisitResult result;
    // The claim object lives to the end of the visit; run_login() only borrows it through a raw
    // pointer.
    std::unique_ptr<NodeClaim> claim = system.nodes->take();
    if (!claim) {
        channel.send("All " + std::to_string(system.config.nodes) + " nodes are in use.\r\n");
        result.outcome = VisitResult::Outcome::NoFreeNode;
        return result;
    }
    result.node = claim->node();
    options.node = claim->node();
    options.mask_char = system.config_record.mask_char();
    LoginResult login = run_login(channel, *system.store, *system.log, options, claim.get());
    if (login.outcome != LoginResult::Outcome::Ok) {
        wipe(login.password);
        result.outcome = login.outcome == LoginResult::Outcome::LineDropped
                             ? VisitResult::Outcome::LineDropped
                             : VisitResult::Outcome::LoginFailed;
        return result;
    }
    SystemBackend session(system, claim->node(), login.password);
    session.also_keep_going = std::move(keep_going);
    // The backend holds its own copy by now; wiping any sooner would leave it nothing to compare a
    // changed password with.
    wipe(login.password);
    ActivityChannel line(channel, session);
    SessionHost host(line, terminal, session);
    session.begin(host, login.user, baud);
    login.user.password().assign("");
    // The login's lines are on the terminal, not on the local screen.
    host.repaint();
    SessionHost::End end = host.run_plugin_once();
    // Comes before the outcome is looked at, so a dropped line has its minutes booked like a
    // normal end.
    session.end(host);
    result.outcome = end == SessionHost::End::LineDropped ? VisitResult::Outcome::LineDropped
                                                          : VisitResult::Outcome::Done;
    return result;
}
