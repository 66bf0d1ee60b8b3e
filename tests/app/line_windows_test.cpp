// Every line bounds the window its caller reports before the call sees
// it: one table of what callers send (a telnet NAWS, an SSH pty request, a
// web size message), each a whole call over the real line on a socketpair
// in which a new user registers.  What the call saw and the screen size of
// the new user's record are within 1..255, 0 (not known) giving the
// form's 80 x 25.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "call/call.h"
#include "lines/ssh/host_key.h"
#include "lines/ssh/ssh_channel.h"
#include "lines/ssh/ssh_login.h"
#include "lines/telnet/telnet_channel.h"
#include "lines/web/web_channel.h"
#include "system/user_store.h"
#include "tests/call/call_fixture.h"

namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// The caller's end of a line: bytes to send, what came within a moment.
class CallerEnd {
public:
    // Callers are destroyed through this base class, and their destructors close the line, so the
    // destructor has to be virtual for the hang-up to happen.
    virtual ~CallerEnd() = default;
    virtual bool open() = 0;  // the protocol's start, with the window told
    virtual void send(const std::string& bytes) = 0;
    // An empty string means that nothing came within the wait, and also that the line failed, so
    // whoever loops on it needs a deadline of its own.
    virtual std::string receive(std::chrono::milliseconds wait) = 0;
};

// A new user's registration typed at each prompt, then the editor's form
// awaited (the record is stored before it starts).  Empty when it went
// through, else where it stood.
std::string register_new_user(CallerEnd& caller, bool name_asked_for_new) {
    if (!caller.open()) return "the protocol's start failed";
    std::string seen;
    size_t cursor = 0;
    // The text is searched for in everything received since the last match, so a prompt that
    // arrives in two pieces is still found.
    auto await = [&](const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            size_t at = seen.find(text, cursor);
            if (at != std::string::npos) {
                // Moving past the match matters where Name: is asked twice; otherwise the second
                // wait would be met by the first prompt.
                cursor = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            seen += caller.receive(100ms);
        }
    };
    std::vector<std::pair<std::string, std::string>> script;
    // Telnet and web callers type new at the first prompt and are then asked for the name they
    // want. An SSH caller has already said new as its login name and starts at the second
    // question.
    if (name_asked_for_new) script.emplace_back("Name: ", "new\r");
    script.insert(script.end(), {{"Name: ", "Nina Neu\r"},
                                 {"Register as a new user (Y/N)? ", "y"},
                                 {"Choose a password: ", "nina-1\r"},
                                 {"The password again: ", "nina-1\r"}});
    for (const auto& [prompt, typed] : script) {
        if (!await(prompt)) return "waited for \"" + prompt + "\"; saw:\n" + seen;
        caller.send(typed);
    }
    // The form's first screen is far longer than anything of the login.
    size_t before = seen.size();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The caller must not hang up before the record is stored. Another 1000 bytes after the last
    // answer are taken as the sign that the form has started.
    while (seen.size() < before + 1000 && std::chrono::steady_clock::now() < deadline) {
        seen += caller.receive(100ms);
    }
    if (seen.size() < before + 1000) return "no form after the registration; saw:\n" + seen;
    return "";
}

// One end is returned and the other handed out through the parameter, each closed by its own
// UniqueFd. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
UniqueFd socket_pair(UniqueFd& other) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    other = UniqueFd(sv[1]);
    return UniqueFd(sv[0]);
}

// ------------------------------------------------------------------ telnet

class TelnetCaller final : public CallerEnd {
public:
    TelnetCaller(UniqueFd fd, int cols, int rows) : fd_(std::move(fd)), cols_(cols), rows_(rows) {}
    bool open() override {
        // In telnet's terms this is IAC WILL NAWS, then IAC SB NAWS, which opens the message with
        // the size. The offer is sent without waiting for the other side's answer.
        std::string naws = {'\xff', '\xfb', 31, '\xff', '\xfa', 31};
        // Width and height go as two bytes each, high byte first: 1000 is sent as 3 and 232. A
        // byte of 255 would be read as the start of a telnet command, so it has to be doubled.
        for (int v : {cols_ >> 8, cols_ & 255, rows_ >> 8, rows_ & 255}) {
            naws += char(v);
            if (v == 255) naws += char(v);
        }
        // IAC SE closes the size message.
        naws += {'\xff', '\xf0'};
        send(naws);
        return true;
    }
    void send(const std::string& bytes) override {
        ssize_t ignored = ::write(fd_.get(), bytes.data(), bytes.size());
        (void)ignored;
    }
    std::string receive(std::chrono::milliseconds wait) override {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0) return "";
        char buffer[4096];
        // poll has done the waiting; MSG_DONTWAIT keeps recv from blocking should there be nothing
        // to read after all.
        ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }

private:
    UniqueFd fd_;
    int cols_, rows_;
};

// ---------------------------------------------------------------------- web

class WebCaller final : public CallerEnd {
public:
    WebCaller(UniqueFd fd, std::string size_message)
        : ws_(tcp::socket(io_)), size_message_(std::move(size_message)) {
        // The descriptor is one end of a Unix socketpair, but the stream's type wants a TCP
        // protocol. It is named here to satisfy assign, and plain reads and writes work the same.
        // release() leaves the closing to the socket.
        beast::get_lowest_layer(ws_).assign(tcp::v4(), fd.release());
    }
    bool open() override {
        beast::error_code ec;
        ws_.handshake("localhost", "/ws", ec);
        if (ec) return false;
        // The size goes as a text message and the typed keys as binary ones, so the mode is
        // switched back right after this write.
        ws_.text(true);
        ws_.write(net::buffer(size_message_), ec);
        ws_.binary(true);
        return !ec;
    }
    void send(const std::string& bytes) override {
        beast::error_code ec;
        ws_.write(net::buffer(bytes), ec);
    }
    std::string receive(std::chrono::milliseconds wait) override {
        // A read that has not finished when the wait is over stays pending until a later call.
        // Beast allows one read at a time on a stream, so a new one is started only after the last
        // has ended.
        if (!reading_) {
            reading_ = true;
            ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
                reading_ = false;
                if (ec) return;
                got_ += beast::buffers_to_string(buffer_.data());
                buffer_.clear();
            });
        }
        // Once run_for has run out of work the context counts as stopped, and without restart()
        // the next run_for would return at once.
        io_.restart();
        io_.run_for(wait);
        return std::exchange(got_, {});
    }

private:
    // ws_ is built on this context and must be destroyed before it, so the context is declared
    // first.
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
    std::string size_message_;
    beast::flat_buffer buffer_;
    bool reading_ = false;
    std::string got_;
};

// ---------------------------------------------------------------------- SSH

class SshCaller final : public CallerEnd {
public:
    SshCaller(UniqueFd fd, int cols, int rows) : fd_(std::move(fd)), cols_(cols), rows_(rows) {}
    ~SshCaller() override {
        // The channel belongs to the session and is freed before it. Both are still null if open()
        // was not reached or failed early.
        if (channel_ != nullptr) ssh_channel_free(channel_);
        if (session_ != nullptr) {
            ssh_disconnect(session_);
            ssh_free(session_);
        }
    }
    bool open() override {
        session_ = ssh_new();
        // The session talks over this descriptor instead of connecting by itself, and owns it from
        // here on; release() keeps fd_ from closing it as well.
        int fd = fd_.release();
        bool no = false;
        ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
        ssh_options_set(session_, SSH_OPTIONS_HOST, "localhost");
        ssh_options_set(session_, SSH_OPTIONS_USER, "new");
        // Without this, libssh would read the SSH configuration files of the machine the test runs
        // on.
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        if (ssh_connect(session_) != SSH_OK) return false;
        // The host key is the test's own: nothing to check it against.
        if (ssh_userauth_none(session_, nullptr) != SSH_AUTH_SUCCESS) return false;
        channel_ = ssh_channel_new(session_);
        // The pty request, which carries the window, goes before the shell request, so the size is
        // known when the call starts.
        return channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK &&
               ssh_channel_request_pty_size(channel_, "xterm", cols_, rows_) == SSH_OK &&
               ssh_channel_request_shell(channel_) == SSH_OK;
    }
    void send(const std::string& bytes) override {
        ssh_channel_write(channel_, bytes.data(), uint32_t(bytes.size()));
    }
    std::string receive(std::chrono::milliseconds wait) override {
        char buffer[4096];
        // The 0 picks the channel's normal output rather than its error stream.
        int n = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, int(wait.count()));
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }

private:
    UniqueFd fd_;
    int cols_, rows_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
};

// ------------------------------------------------------------- the lines

// What a call over a line came to: the window the call saw when it ended,
// and where the caller stood if it did not get through.
struct CallOver {
    WindowSize seen;
    std::string caller_fault;
};

CallOptions plain_options(std::string line_name) {
    CallOptions options;
    options.line_name = std::move(line_name);
    options.peer = "127.0.0.1";
    options.ansi = false;
    return options;
}

// The caller hangs up (goes) in its thread once registered, which ends
// the call.
CallOver call_with(std::unique_ptr<CallerEnd> caller, bool name_asked_for_new,
                   const std::function<WindowSize()>& serve) {
    CallOver result;
    // The thread works on result and caller by reference, which holds because it is joined before
    // this function returns. It writes caller_fault while this thread writes seen, so they do not
    // touch the same member.
    std::thread caller_thread([&] {
        result.caller_fault = register_new_user(*caller, name_asked_for_new);
        // Destroying the caller closes its end, also when the registration got stuck. Without it
        // the call in serve() would have nobody left to end it.
        caller.reset();
    });
    result.seen = serve();
    caller_thread.join();
    return result;
}

}  // namespace

TEST(LineWindows, EveryLineBoundsTheReportedWindowBeforeTheCallAndTheRecord) {
    struct Case {
        const char* name;
        const char* line;  // telnet, ssh, web
        int cols, rows;    // as the caller reports them
        // 0 stands for a window that is not known: the call sees 0 while the record gets the
        // form's 80 or 25.
        int kept_cols, kept_rows;
    };
    const Case cases[] = {
        {"telnet NAWS 0 x 0", "telnet", 0, 0, 0, 0},
        {"telnet NAWS 1000 x 1000", "telnet", 1000, 1000, 255, 255},
        {"an SSH pty request of 5000 columns", "ssh", 5000, 30, 255, 30},
        {"a web size message of 1000 x 1000", "web", 1000, 1000, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a system of its own, so Nina Neu is a new user in each of them.
        TestSystem s;
        s.system->config.allow_new_users = true;
        UniqueFd caller_fd;
        UniqueFd line_fd = socket_pair(caller_fd);
        std::string line(c.line);
        CallOver over;
        if (line == "telnet") {
            auto caller = std::make_unique<TelnetCaller>(std::move(caller_fd), c.cols, c.rows);
            over = call_with(std::move(caller), true, [&] {
                TelnetChannel channel(line_fd.release());
                run_call(*s.system, channel, s.terminal, plain_options("telnet"));
                return channel.window();
            });
        } else if (line == "web") {
            std::string size = "{\"cols\":" + std::to_string(c.cols) +
                               ",\"rows\":" + std::to_string(c.rows) + "}";
            auto caller = std::make_unique<WebCaller>(std::move(caller_fd), size);
            over = call_with(std::move(caller), true, [&] {
                net::io_context io(1);
                // The channel needs the descriptor's number as well as the stream, so it is read
                // before release() gives it away.
                int fd = line_fd.get();
                beast::tcp_stream stream(io);
                stream.socket().assign(tcp::v4(), line_fd.release());
                websocket::stream<beast::tcp_stream> ws(std::move(stream));
                beast::error_code ec;
                ws.accept(ec);
                if (ec) return WindowSize{};
                web_line::WebChannel<beast::tcp_stream> channel(io, ws, fd, 60s);
                CallOptions options = plain_options("web");
                run_call(*s.system, channel, s.terminal, options);
                // The window is read after the call has ended but before the channel is closed.
                WindowSize seen = channel.window();
                channel.close();
                return seen;
            });
        } else {
            HostKey key = load_or_create_host_key(s.sys);
            auto caller = std::make_unique<SshCaller>(std::move(caller_fd), c.cols, c.rows);
            over = call_with(std::move(caller), false, [&] {
                SshLogin login(*s.system, "127.0.0.1", 1);
                SshConnection connection(line_fd.release(), login);
                auto deadline = monotonic_now() + 20s;
                if (!connection.key_exchange(key.key.get(), deadline, nullptr) ||
                    connection.open_shell(deadline, nullptr) != SshConnection::Opened::Shell) {
                    return WindowSize{};
                }
                SshChannel channel(connection);
                CallOptions options = plain_options("ssh");
                // This passes on the name given in the SSH login, new, which is why the script for
                // this caller leaves out the first prompt.
                options.line_login = &login.line_login();
                run_call(*s.system, channel, s.terminal, options);
                connection.hang_up("");
                return channel.window();
            });
        }
        // The caller's side is checked first, as a registration that got stuck explains the
        // failures that would follow.
        EXPECT_EQ(over.caller_fault, "");
        EXPECT_EQ(over.seen.cols, c.kept_cols);
        EXPECT_EQ(over.seen.rows, c.kept_rows);
        std::optional<UserRecord> nina = s.system->store->find("nina neu");
        ASSERT_TRUE(nina) << joined(s.log_lines());
        // From 0 x 0 the record gets 80 and 25, from 1000 x 1000 it gets 255 and 255, and from
        // 5000 x 30 it gets 255 and 30: each side is bounded by itself.
        EXPECT_EQ(nina->screen_width(), c.kept_cols > 0 ? c.kept_cols : 80);
        EXPECT_EQ(nina->screen_length(), c.kept_rows > 0 ? c.kept_rows : 25);
    }
}
