// Source tools: source-view transfers, design and code mode, escape and encode tools.
// Plain functions over text; the window's handlers read their controls, call these and write the
// result back. May call common/ and platform/; knows no widget.
#pragma once

#include "tools/ScriptEncoder.h"
#include "tools/ScriptFunctions.h"
#include "tools/SourceTransfers.h"
