// What a door run changed, as the host's side takes it back: the fields
// in the names and forms `user set` takes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/records.h"

using FieldChanges = std::vector<std::pair<std::string, std::string>>;

// The fields that differ between two records: texts as they are (UTF-8),
// dates as YYYY-MM-DD, numbers in decimal, the switches as yes or no; in
// the order `user set` lists its keys.  The password is never one.
FieldChanges changed_fields(const UserRecord& before, const UserRecord& after);

// The changes as one JSON object, {} when there are none.
std::string changes_json(const FieldChanges& changes);
