// Start-up of the browser engine, shared by the program and the tests.
#pragma once

namespace quorvel {

// Before the application object: switches the engine's sandbox off when running as root
// (the engine refuses to start with it then; said once on stderr), keeps the GPU off and
// registers the custom URL schemes the browser controls use. Safe to call more than once.
void prepareEngineEnvironment();

// After the application object: the shared engine profile and its request observer.
void initialiseEngine();

} // namespace quorvel
