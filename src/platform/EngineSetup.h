// Start-up of the browser engine, shared by the program and the tests.
#pragma once

namespace quorvel {

// Before the application object: switches the engine's sandbox off when running as root
// (the engine refuses to start with it then; said once on stderr) and keeps the GPU off.
// Makes the engine trust Quorvel's own authority when there is one (made here when
// QUORVEL_DECRYPT_HTTPS=1), for the traffic log's decrypted HTTPS.
// Safe to call more than once.
void prepareEngineEnvironment();

// After the application object: the shared engine profile with its request observer, and the
// loopback server of loaded text.
void initialiseEngine();

} // namespace quorvel
