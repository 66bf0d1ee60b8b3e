// The values a system session computes for the host's services, apart
// from any session so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"

// Menu functions 5 and 60 over the active host's services, for the record
// of host_data_block's caller; `console` shows ANSI whatever the flags say.
void show_menu_display_file(const std::string& text_dir, int function, std::string_view text,
                            bool console);
// The same from the display files built into the program, for a run
// without a system directory.
void show_builtin_menu_display_file(int function, std::string_view text, bool console);

// host_time_left's value: `limit` is the level's time_limit or negative
// for none.
uint16_t compute_time_left(int limit, int used_today, int this_call, int adjust);

// host_time_left's value for `user` under `limits`: the time_limit of the
// user's entry (limits_index), no limit without one.
uint16_t user_time_left(const std::vector<LimitsEntry>& limits, const UserRecord& user,
                        int this_call, int adjust);
