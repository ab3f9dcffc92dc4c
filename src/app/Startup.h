// The program's start: the engine's environment, the application object, the engine, the three
// program-wide forms in their order, and the message loop.
#pragma once

#include <functional>

namespace quorvel {

class TFormQuorvel;

// Runs the program until its message loop ends and returns the loop's exit code. `beforeShow`,
// when given, sees the main window after all three forms exist and before it is shown.
int runQuorvel(int argc, char **argv, const std::function<void(TFormQuorvel &)> &beforeShow = {});

} // namespace quorvel
