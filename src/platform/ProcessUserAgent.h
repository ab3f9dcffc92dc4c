// The fixed User-Agent of the whole process: once set, every request of every browser control
// carries it.
#pragma once

#include <QString>

namespace quorvel {

// Sets the User-Agent of the engine's shared profile. UI thread only.
void setProcessUserAgent(const QString &userAgent);
QString processUserAgent();

} // namespace quorvel
