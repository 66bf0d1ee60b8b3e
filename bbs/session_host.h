// The real host: the service table over a local screen, a terminal and a
// line to the caller, with the pacing of the plug-in's polls and the
// durability of its record.  The console and every telnet node run the
// plug-in through one of these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/local_screen.h"
#include "bbs/terminal.h"
#include "host/host_services.h"
#include "host/records.h"

class SessionHost;

// The caller's line: bytes out, bytes in.
class SessionChannel {
public:
    virtual ~SessionChannel() = default;
    virtual void send(std::string_view bytes) = 0;
    // Appends what has arrived, without waiting.  False once the line is
    // gone.
    virtual bool read_available(std::string& into) = 0;
    // Sleeps until input arrives or `timeout_us` has passed.
    virtual void wait_input(int64_t timeout_us) = 0;
};

// What the system behind the host provides.  The defaults are those of a
// host without a system directory.
class SessionSystem {
public:
    virtual ~SessionSystem() = default;
    // One line of host_log.
    virtual void log(std::string_view /*line*/) {}
    // Menu functions (5: a display file as background, 60: the display file
    // a screen text names, 9: nothing visible); may draw on host.screen.
    virtual void menu_function(SessionHost& /*host*/, int /*function*/, std::string_view /*text*/) {}
    virtual uint16_t time_left() { return 0xFFFF; }
    virtual uint16_t time_online() { return 0; }
    virtual void adjust_step(int /*step*/) {}
    virtual void text_function(std::string_view /*text*/, std::string_view /*second*/) {}
    // A flush point found the record's bytes changed: make them durable
    // now, before the screen that shows the change is sent.
    virtual void save_record(const UserRecord& /*user*/) {}
    virtual void before_exit(SessionHost& /*host*/) {}
    // Asked at every poll; false ends the session (inactivity, time used
    // up, a signal).  The reason is the one line the caller is told.
    virtual bool keep_going(SessionHost& /*host*/, std::string& /*reason*/) { return true; }
};

class SessionHost {
public:
    SessionHost(SessionChannel& channel, Terminal& terminal, SessionSystem& system);
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // The records and texts behind host_data_block; fill them before run().
    UserRecord user;
    ConfigRecord config;
    std::vector<LimitsEntry> limits;
    std::string current_menu = "MAIN";
    std::string first_name;
    std::string previous_user;
    std::string start_dir;
    std::string sys_dir;
    uint16_t num_users = 0;
    uint16_t node_number = 1;
    uint16_t host_version = 0x210;
    uint32_t baud = 0;

    LocalScreen screen;

    // Why a run ended.
    enum class End { Plugin, LineDropped, Stopped };

    // Makes this host the active one and runs the plug-in once; flushes at
    // the end.  The line dropping or the system saying stop ends the run
    // from inside a service.
    End run_plugin_once();

    // A flush point: saves a changed record, then sends the screen's
    // difference.
    void flush();

    // Installs this host's table and data block without running anything,
    // for the host's own screens (login, menus) that use the same services.
    void activate();

    SessionChannel& channel() { return channel_; }
    Terminal& terminal() { return terminal_; }
    SessionSystem& system() { return system_; }

private:
    struct Impl;
    SessionChannel& channel_;
    Terminal& terminal_;
    SessionSystem& system_;
    std::unique_ptr<Impl> impl_;
    friend struct SessionHostServices;
};
