// The frame between a host and the plug-in: the entry and the one way out
// from any depth.  The runner that catches that way out is the plug-in's
// (editor/plugin_run.h), so this folder needs nothing above it.
#pragma once

// The plug-in's entry; both arguments are ignored.  Defined by the plug-in.
int plugin_main(int argc, char** argv);

// Thrown by leave_plugin; only a runner of the plug-in catches it.
struct PluginLeave {};

// Leaves the plug-in at once, from any depth; the host gets 0.
[[noreturn]] void leave_plugin();
