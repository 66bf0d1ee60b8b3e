// A window smaller than the form, told at the start of a call: the caller
// (or the sysop, on the console) reads that the screen needs 80 x 25 and
// what the window is, and either makes the window larger, which goes on
// at once, or presses Enter to go on with the form clipped to the window.
#pragma once

class SessionHost;

// One of the host's screens (run it through SessionHost::run_screen);
// returns at once when the window is large enough or reports no size.
void tell_of_small_window(SessionHost& host);
