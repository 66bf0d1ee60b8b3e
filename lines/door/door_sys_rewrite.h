// DOOR.SYS back to the host at the end of a run, as the classic door kits
// did: the lines it has for the fields the caller changed are rewritten,
// every other line (its end included) stays byte for byte.  Line 14, the
// password, is copied as it is and never looked at.
#pragma once

#include <string>
#include <vector>

#include "call/door_changes.h"
#include "host/records.h"
#include "lines/door/drop_file.h"

// The lines of `path` to write for the changes, from the record as the
// run ended (code page 437, or UTF-8 as the host writes its names):
// 11 "City" or "City, ST", 12 and 13 the phones, 21 the screen length, 32
// the birth date (mm/dd/yy), where the file has those lines.  Rewrites
// the file atomically, keeping its mode, when there is any; returns the
// numbers of the lines written.  Throws std::runtime_error.
std::vector<int> rewrite_door_sys(const std::string& path, const FieldChanges& changes,
                                  const UserRecord& after, DropCharset charset);
