// The box in which the three address lines are edited.
#pragma once

#include "screen/select_list.h"

extern const ListItem address_items[3];
extern ListDescriptor address_list;

// The address list's state as at load: the first line.
void reset_address_list();

// Draws the box over columns 15 to 65, rows 6 to 15, and runs its list
// until Esc.  The caller saves and restores what lies under it.
void address_editor();
