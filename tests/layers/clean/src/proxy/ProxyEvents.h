// The protocol core: the standard library alone.
#pragma once

#include <cstdint>
#include <string>
