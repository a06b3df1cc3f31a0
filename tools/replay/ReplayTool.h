#pragma once
// The qxaa-replay command line (see ReplayUsage()). Returns the exit status:
// 0 every frame returned 0; 1 a frame, Init, Reset or Deinit failed, or the
// expected best moments were not published; 2 bad usage or unreadable input.
// A stop signal ends the replay between frames, removes the temporary
// directory and ends the process by that signal.
namespace replay {

int ReplayMain(int argc, const char* const* argv);

}  // namespace replay
