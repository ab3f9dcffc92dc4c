// The engine's application/x-www-form-urlencoded byte serialisation, shared by the form-post
// capture and the launcher that re-posts a body.
#pragma once

#include "common/TextRoutines.h"

namespace quorvel {

// Appends `bytes` as a form-urlencoded name or value as the engine writes them: alphanumerics
// and "*-._" as they are, a blank as "+", every other byte as "%XX" with upper-case hex.
inline void appendEngineFormEncoded(QByteArray &out, QByteArrayView bytes)
{
    appendFormUrlEncoded(out, bytes, "*-._");
}

} // namespace quorvel
