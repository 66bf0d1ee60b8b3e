// The two read-only boxes of the main list: the info page ("I") and the
// short help ("?").
#pragma once

// Each shows its box, waits for any key and puts the screen back.
void show_info_page();
void show_short_help();
