// The system directory and its configuration file, pelorand.toml.
//
// Every key of the file is optional; what is missing takes the working
// default below.  A value of the wrong type or range and a key this host
// does not know are refused with the file, the line and the key, so that a
// typing error never silently falls back to a default.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/records.h"
#include "system/address_range.h"

// A refused configuration: "FILE:LINE: KEY: what is wrong", or "FILE: what
// is wrong" for the file as a whole (line 0, no key).
class ConfigError : public std::runtime_error {
public:
    ConfigError(std::string file, int line, std::string key, const std::string& problem);
    const std::string& file() const { return file_; }
    int line() const { return line_; }
    const std::string& key() const { return key_; }

private:
    std::string file_;
    int line_;
    std::string key_;
};

struct LimitsRow {
    uint16_t level = 0;
    int16_t time_limit = 0;      // minutes per day
    int16_t download_limit = 0;  // kilobytes per day
    std::string id;              // UTF-8

    bool operator==(const LimitsRow&) const = default;
};

// A board whose door server may call in over RLogin: its callers come
// from its addresses, the first field of the handshake carries its secret.
struct RloginBoardRow {
    std::string name;       // UTF-8; the board of its callers' door profiles
    std::string addresses;  // as written: ranges separated by blanks
    std::vector<AddressRange> ranges;
    std::string secret;     // UTF-8 as written; never logged
    int max_callers = 0;

    bool operator==(const RloginBoardRow&) const = default;
};

// The values of pelorand.toml.  Names, ranges, defaults and meanings are
// in config_keys.cpp; a new SystemConfig starts from those defaults.
struct SystemConfig {
    SystemConfig();

    // [system]; texts are UTF-8 here and code page 437 in the record.
    std::string name;
    std::string location;
    std::string phone;
    std::string sysop;
    bool day_first = false;  // date_order
    std::string mask_char;
    uint16_t new_user_level = 0;
    int16_t inactivity_seconds = 0;
    int16_t max_sysop_pages = 0;
    int16_t nodes = 0;
    std::string front_end;  // empty: the host name
    bool record_calls = false;  // calls/NODE-YYYYMMDD-HHMMSS.cast
    int keep_recordings_days = 0;
    int max_recordings_mb = 0;  // 0: no cap

    // [paths], relative to the system directory unless absolute.
    std::string text;
    std::string menus;
    std::string messages;
    std::string uploads;
    std::string private_uploads;
    std::string nodelist;
    std::string plugins;

    // [[limits]], in the order written.
    std::vector<LimitsRow> limits;

    // [login]
    bool allow_new_users = false;
    int grace_seconds = 0;
    int failures_per_minute = 0;
    int connections_per_address = 0;
    int logins_at_once = 0;
    int failures_per_name_per_hour = 0;
    int min_password_length = 0;  // of a new password the host sets
    std::string never_throttle;   // addresses and CIDR ranges, separated by blanks
    uint16_t expired_level = 0;   // 0: a caller past the expiration date is not let in
    int require_totp_level = 0;  // 0: nobody must enrol
    bool totp_with_keys = true;

    // [store]; an empty url keeps users.db and nodes/ in the directory.
    std::string store_url;
    std::string store_password_file;
    int save_retry_seconds = 0;

    // [security]
    uint32_t argon2_memory_kib = 0;
    uint32_t argon2_ops = 0;

    // [telnet]; an empty listen address serves no telnet.
    std::string listen;
    std::string charset;  // "auto", "cp437" or "utf-8"
    uint32_t baud = 0;

    // [ssh]; an empty listen address serves no SSH.
    std::string ssh_listen;
    std::string ssh_charset;
    int ssh_login_seconds = 0;
    int ssh_max_key_offers = 0;
    int ssh_max_keys_per_user = 0;

    // [web]; an empty listen address serves no web page.  Files relative
    // to the system directory unless absolute; no certificate: plain HTTP.
    std::string web_listen;
    std::string web_cert;
    std::string web_key;
    std::string web_allowed_origins;  // separated by blanks
    bool web_trust_proxy = false;
    int web_idle_seconds = 0;
    bool web_health = true;           // GET /healthz answered
    bool web_health_version = false;  // with the program's version in it
    std::string web_font;             // "board" or "system"

    // [rlogin]; an empty listen address serves no RLogin.  [[rlogin.boards]]
    // in the order written.
    std::string rlogin_listen;
    std::vector<RloginBoardRow> rlogin_boards;
    // [door]: the board the door runs serve; empty: --board names it.
    std::string door_board;

    // Where it was loaded from (for messages); empty for the defaults.
    std::string file;
    // The line each key was written on, by "section.key" ("limits[2].level"
    // in a row), for errors found after parsing.  Not part of the value:
    // two configurations that say the same are equal wherever they say it.
    struct KeyLines {
        std::map<std::string, int> at;
        bool operator==(const KeyLines&) const { return true; }
    } lines;
    // The line of a key, or 0 when the file does not hold it.
    int line_of(const std::string& key) const {
        auto found = lines.at.find(key);
        return found != lines.at.end() ? found->second : 0;
    }

    bool operator==(const SystemConfig&) const = default;
};

// The system directory: --system DIR, else $PELORAND_HOME, else
// $XDG_DATA_HOME/pelorand, else ~/.local/share/pelorand.
std::string resolve_system_dir(const std::string& option);

// The TOML parser's version, for --version.
std::string config_library_version();

// Paths inside a system directory.
std::string config_path(const std::string& system_dir);
std::string users_db_path(const std::string& system_dir);
std::string log_path(const std::string& system_dir);
// A [paths] entry resolved against the system directory.
std::string system_subdir(const std::string& system_dir, const std::string& path);

// This machine's name among the board's front ends: [system] front_end,
// else the host name.
std::string front_end_name(const SystemConfig& config);

// True when the directory holds a system (its configuration file exists).
bool system_exists(const std::string& system_dir);

// Parses and checks a configuration text; `file` names it in errors.
SystemConfig parse_config(const std::string& text, const std::string& file);
// Loads <dir>/pelorand.toml; throws ConfigError, also when it is missing.
SystemConfig load_config(const std::string& system_dir);

// The configuration file that init writes: every key with its meaning and
// its default, the sysop's name given.
// `texts` gives other text keys their values, by "section.key"
// ("store.url").
using ConfigTexts = std::map<std::string, std::string>;
std::string default_config_text(const std::string& sysop_name, const ConfigTexts& texts = {});

// Fills the host's ConfigRecord at its offsets and the limits table in the
// order written.  Throws ConfigError when a text does not fit its field.
void fill_config_record(const SystemConfig& config, const std::string& system_dir,
                        ConfigRecord& record);
std::vector<LimitsEntry> limits_table(const SystemConfig& config);
