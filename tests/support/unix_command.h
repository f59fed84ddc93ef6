// unix_command.h - running Linux commands (xdotool) from a test that runs under Wine.
//
// Measured under Wine 8: CreateProcess starts a native Linux program given by its
// absolute path ("/bin/sh -c ..."), but hands back no process handle to wait on or
// read an exit code from. So the command is wrapped in a shell that writes its exit
// status to a file next to the test once it has finished, and the test polls for
// that file. `start /unix` also starts the program but waits for nothing either.
// Key injection: the window must first get the X focus with
// `xdotool windowfocus --sync <id>` (there is no window manager); the X window id
// comes from the Wine window's "__wine_x11_whole_window" property.
#pragma once

#include <cstdint>
#include <string>

// True when the program runs under Wine.
bool RunningUnderWine();

// Runs `command` with /bin/sh and waits for it; its exit status, or -1 when it could
// not be started or did not finish within timeoutMs.
int RunUnixCommand(const std::string& command, int timeoutMs = 10000);

// The X11 window id behind a Wine window (0 when there is none).
unsigned long X11WindowOf(intptr_t window);

// Gives the window the X input focus and waits until it has it; true on success.
bool FocusWindowForKeys(intptr_t window);
