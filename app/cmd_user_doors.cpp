// `user list --doors` and `user show --board NAME KEY`: the profiles that
// door runs keep for other boards' callers, apart from the users.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cmd_user.h"
#include "host/cp437.h"
#include "system/system.h"
#include "system/user_fields.h"
#include "system/user_store.h"

namespace {

// The record's JSON with the board and the key in front.
std::string profile_json(DoorProfile& profile) {
    // The record's own JSON, with the board and the key put in front.
    std::string record = user_json(profile.record);
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    head["board"] = profile.board;
    head["key"] = door_profile_key_text(profile.key);
    std::string front = head.dump();
    front.pop_back();  // the closing brace
    return front + "," + record.substr(record.find('{') + 1);
}

// A number is the host's record number; anything else the caller's name.
std::string key_of(const std::string& typed) {
    bool digits = !typed.empty() && typed.find_first_not_of("0123456789") == std::string::npos;
    if (digits && typed.size() < 10 && std::stoul(typed) != 0) {
        return door_profile_key(uint32_t(std::stoul(typed)), "");
    }
    std::string name;
    if (!utf8_to_cp437(typed, name)) throw std::runtime_error("\"" + typed + "\" is no name");
    return door_profile_key(0, name);
}

}  // namespace

int list_door_profiles(System& system, bool json) {
    std::vector<DoorProfile> profiles = system.store->door_profiles();
    if (json) {
        std::cout << "[";
        for (size_t i = 0; i < profiles.size(); ++i) {
            std::cout << (i ? ",\n " : "") << profile_json(profiles[i]);
        }
        std::cout << "]\n";
        return 0;
    }
    std::printf("%-20s  %-10s  %-35s  %s\n", "board", "key", "alias", "last run");
    for (DoorProfile& p : profiles) {
        std::string last = iso_date(p.record.last_date(), "last_date");
        std::printf("%-20s  %-10s  %-35s  %s\n", p.board.c_str(),
                    door_profile_key_text(p.key).c_str(),
                    cp437_to_utf8(p.record.handle().view()).c_str(), last.c_str());
    }
    return 0;
}

int show_door_profile(System& system, const std::string& board, const std::string& typed,
                      bool json) {
    std::string key = key_of(typed);
    std::optional<UserRecord> record = system.store->find_door_profile(board, key);
    if (!record) {
        throw std::runtime_error("no door profile of \"" + typed + "\" on the board \"" + board +
                                 "\"");
    }
    if (json) {
        DoorProfile profile{board, key, *record, 0};
        std::cout << profile_json(profile) << "\n";
    } else {
        std::printf("%-22s %s\n", "board", board.c_str());
        std::printf("%-22s %s\n", "key", door_profile_key_text(key).c_str());
        print_user_record(*record);
    }
    return 0;
}
