#include "sysop/desk.h"

#include <utility>

#include "base/monotonic_clock.h"
#include "host/cp437.h"
#include "sysop/sysop_requests.h"
#include "system/node_socket.h"
#include "system/system_log.h"

namespace {

// How often the node's socket is looked at: spies see the screen this
// close to the caller, and a request is answered within it.
constexpr std::chrono::milliseconds SERVE_SYSOP_EVERY{20};

// A caller away from the menu for long does not pile up a screenful.
constexpr size_t MESSAGES_KEPT = 8;

}  // namespace

// The call as the sysop's requests see it.
class Desk::Requests final : public SysopTarget {
public:
    explicit Requests(Desk& desk) : desk_(desk) {}

    NodeStatus status() override {
        NodeStatus s;
        s.node = desk_.node_;
        s.line = desk_.line_kind_;
        s.peer = desk_.peer_;
        s.activity = node_activity(desk_.system_.dir, desk_.node_);
        desk_.call_.fill_status(s);
        s.pages = desk_.pages_;
        s.paged = desk_.paged_;
        return s;
    }

    bool add_minutes(int minutes, std::string& error) override {
        if (!desk_.call_.add_minutes(minutes, error)) return false;
        desk_.log_event("The sysop gave " + std::to_string(minutes) + " min");
        return true;
    }

    void end_call(std::string words) override {
        desk_.kicked_ = true;
        desk_.kick_words_ = std::move(words);
    }

    void add_message(std::string text) override {
        std::string line;
        if (!utf8_to_cp437(text, line)) line = text;
        if (line.size() > MAX_SYSOP_MESSAGE) line.resize(MAX_SYSOP_MESSAGE);
        if (desk_.messages_.size() >= MESSAGES_KEPT) desk_.messages_.erase(desk_.messages_.begin());
        desk_.messages_.push_back(std::move(line));
    }

private:
    Desk& desk_;
};

Desk::Desk(System& system, int node, DeskCall& call) : system_(system), node_(node), call_(call) {}

Desk::~Desk() = default;

void Desk::log_event(const std::string& line) { system_.log->write(node_, line); }

void Desk::open(std::string line, std::string peer, SessionHost& host, ScreenRecorder* recorder) {
    host_ = &host;
    recorder_ = recorder;
    line_kind_ = std::move(line);
    peer_ = std::move(peer);
    std::string error;
    control_ = std::make_unique<NodeControl>(system_.dir, node_, error);
    if (!control_->listening()) log_event("No socket for the sysop's tools: " + error);
}

bool Desk::keep_going(SessionHost& host, std::string& reason) {
    if (!control_) return true;
    auto now = monotonic_now();
    if (now - last_served_ >= SERVE_SYSOP_EVERY) {
        last_served_ = now;
        next_serve_ = MonotonicClock::time_point::max();
        serve(host);
    } else {
        next_serve_ = last_served_ + SERVE_SYSOP_EVERY;
    }
    if (kicked_) {
        reason = kick_words_;
        log_event("Call ended by the sysop");
        return false;
    }
    return true;
}

std::span<const int> Desk::wake_fds() {
    wake_fds_.clear();
    if (!listening()) return {};
    wake_fds_.push_back(control_->fd());
    for (const auto& spy : spies_) wake_fds_.push_back(spy->fd());
    return wake_fds_;
}

void Desk::take_spy_keys(std::string& into) {
    if (spies_.empty() || host_ == nullptr) return;
    SessionHost& host = *host_;
    keep_spies([&](NodeSpy& spy) { return spy.take_keys(host, into); });
}

NodeSpy* Desk::take_chat_request() {
    if (chat_ != nullptr) return nullptr;
    for (const auto& spy : spies_) {
        if (spy->take_chat_request()) {
            chat_ = spy.get();
            chat_->set_chatting(true);
            log_event("The sysop chats with the caller");
            return chat_;
        }
    }
    return nullptr;
}

bool Desk::take_chat_bytes(std::string& into) {
    if (chat_ == nullptr) return false;
    into += chat_->take_chat_bytes();
    return true;
}

void Desk::end_chat() {
    if (chat_ == nullptr) return;
    chat_->set_chatting(false);
    chat_ = nullptr;
    log_event("The chat with the sysop ended");
}

template <typename Keep>
void Desk::keep_spies(Keep keep) {
    for (size_t i = 0; i < spies_.size();) {
        if (keep(*spies_[i])) {
            ++i;
        } else {
            if (spies_[i].get() == chat_) chat_ = nullptr;  // the chat ends with its sysop
            spies_.erase(spies_.begin() + long(i));
        }
    }
    if (spies_.empty() && host_ != nullptr && !private_) host_->set_recorder(recorder_);
}

// The spies first: whoever records the call finds them told already.
void Desk::SpyFeed::record(const LocalScreen& screen, size_t bytes_sent) {
    uint32_t flags = desk_.host_->user.user_flags();
    ScreenRecorder* recorder = desk_.recorder_;
    desk_.keep_spies([&](NodeSpy& spy) { return spy.show(screen, flags); });
    if (recorder != nullptr) recorder->record(screen, bytes_sent);
}

bool Desk::page() {
    if (pages_ >= system_.config.max_sysop_pages) return false;
    ++pages_;
    paged_ = std::time(nullptr);
    std::string name = host_ != nullptr ? cp437_to_utf8(host_->user.name().view()) : std::string();
    log_event(name + " pages the sysop (" + std::to_string(pages_) + " of " +
              std::to_string(system_.config.max_sysop_pages) + ")");
    for (const auto& spy : spies_) spy->ring();
    return true;
}

void Desk::serve(SessionHost& host) {
    Requests requests(*this);
    control_->serve([&](std::string_view request, UniqueFd& client) {
        Charset charset = Charset::Utf8;
        int cols = 0;
        int rows = 0;
        if (request == screen_request()) {
            if (private_) return std::string("error the caller's screen is private for a moment");
            return screen_answer(host.screen);
        }
        if (request.substr(0, 4) != "spy ") return answer_sysop_request(request, requests);
        if (private_) return std::string("error the caller's screen is private for a moment");
        if (!NodeSpy::parse_request(request, charset, cols, rows)) {
            return std::string("error bad spy request");
        }
        if (!write_socket_all(client.get(), "ok\n", 1000)) return std::string();
        spies_.push_back(std::make_unique<NodeSpy>(std::move(client), charset, cols, rows));
        // From now on each flush reaches the spies as it reaches the caller.
        host.set_recorder(&spy_feed_);
        log_event("A spy watches");
        return std::string();
    });
    if (!spies_.empty() && !private_) keep_spies([&](NodeSpy& spy) { return spy.update(host); });
}

void Desk::set_private(bool on) {
    if (on == private_) return;
    private_ = on;
    if (on) {
        keep_spies([](NodeSpy& spy) {
            return spy.tell("The caller's screen is private for a moment.");
        });
        if (host_ != nullptr) host_->set_recorder(nullptr);
        log_event("The caller's screen is private for a moment");
        return;
    }
    if (host_ != nullptr) host_->set_recorder(spies_.empty() ? recorder_ : &spy_feed_);
}

std::vector<std::string> Desk::take_messages() { return std::exchange(messages_, {}); }
