/*
 * Takes one caller from a free node through the login to a single plug-in run, and can create a
 * missing system by asking at the terminal. During the run the host talks to the line through
 * ActivityChannel, which reports typed input to the SystemSession; the login uses the bare
 * channel, before any session exists.
 */
#include "bbs/system_run.h"

#include <iostream>

#include "bbs/cp437.h"
#include "bbs/node_registry.h"
#include "bbs/password_hash.h"
#include "bbs/system_session.h"
#include "bbs/tty_prompt.h"

namespace {

// The caller's line, telling the session when something was typed.
class ActivityChannel : public SessionChannel {
public:
    ActivityChannel(SessionChannel& line, SystemSession& session)
        : line_(line), session_(session) {}
    void send(std::string_view bytes) override { line_.send(bytes); }
    bool read_available(std::string& into) override {
        size_t before = into.size();
        bool alive = line_.read_available(into);
        // read_available appends and returns only whether the line is alive, so growth is the sign
        // of input. It counts even when the same read reports the line gone.
        if (into.size() != before) session_.note_input();
        return alive;
    }
    void wait_input(int64_t timeout_us) override { line_.wait_input(timeout_us); }

private:
    SessionChannel& line_;
    SystemSession& session_;
};

}  // namespace

VisitResult run_visit(SystemFiles& system, SessionChannel& channel, Terminal& terminal,
                      LoginOptions options, uint32_t baud,
                      std::function<bool(SessionHost&, std::string&)> keep_going) {
    VisitResult result;
    // Held until the function returns, so the node number stays claimed through login and session
    // alike.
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
        // A failed login may still carry the password that was typed, so this path wipes it too.
        wipe(login.password);
        result.outcome = login.outcome == LoginResult::Outcome::LineDropped
                             ? VisitResult::Outcome::LineDropped
                             : VisitResult::Outcome::LoginFailed;
        return result;
    }
    SystemSession session(system, claim->node(), login.password);
    session.also_keep_going = std::move(keep_going);
    // The wipe has to follow the session's constructor, which is given the password.
    wipe(login.password);
    // The channel refers to the session and the host to the channel, so this order of declaration
    // makes them go in reverse: host, line, session.
    ActivityChannel line(channel, session);
    SessionHost host(line, terminal, session);
    session.begin(host, login.user, baud);
    // Emptied only after begin has been given the record.
    login.user.password().assign("");
    // The login's lines are on the terminal, not on the local screen.
    host.repaint();
    SessionHost::End end = host.run_plugin_once();
    session.end(host);
    // Stopped counts as Done, just like a plug-in that ended by itself; only a dropped line is
    // told apart.
    result.outcome = end == SessionHost::End::LineDropped ? VisitResult::Outcome::LineDropped
                                                          : VisitResult::Outcome::Done;
    return result;
}

bool init_system_interactively(const std::string& dir) {
    try {
        // Without a terminal nobody can answer, so this returns before anything is created.
        if (!stdin_is_terminal()) {
            std::cerr << "pelorand: no system in " << dir
                      << " and no terminal to ask for its sysop; run `pelorand init`\n";
            return false;
        }
        std::cerr << "There is no system in " << dir << " yet; creating it.\n";
        std::optional<std::string> name = ask_line("Sysop's name: ", false);
        // A missing answer and an empty one both end in the catch below, as a message and false.
        if (!name || name->empty()) throw std::runtime_error("no name given");
        std::string password = obtain_new_password(false);
        create_system(dir, *name, password);
        wipe(password);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "pelorand: " << e.what() << "\n";
        return false;
    }
}
