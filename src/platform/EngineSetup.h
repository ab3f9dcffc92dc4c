// Start-up of the browser engine, shared by the program and the tests.
#pragma once

namespace quorvel {

// Before the application object: switches the engine's sandbox off when running as root
// (the engine refuses to start with it then; said once on stderr) and keeps the GPU off.
// The engine is given no trust beyond its own: the certificates of the traffic log's
// decrypting proxy are accepted one by one by the pages' certificate-error handler.
// Safe to call more than once.
void prepareEngineEnvironment();

// After the application object: the shared engine profile with its request observer, and the
// loopback server of loaded text.
void initialiseEngine();

} // namespace quorvel
