// The frame between a host and the plug-in: the entry, the one way out from
// any depth, and the runner that a host calls.
#pragma once

// The plug-in's entry; both arguments are ignored.  Defined by the plug-in.
int plugin_main(int argc, char** argv);

// Thrown by leave_plugin; only run_plugin catches it.
struct PluginLeave {};

// Leaves the plug-in at once, from any depth; the host gets 0.
[[noreturn]] void leave_plugin();

// What a host calls: runs plugin_main and always hands back 0, whether the
// plug-in returned or left through leave_plugin.
int run_plugin(int argc, char** argv);
