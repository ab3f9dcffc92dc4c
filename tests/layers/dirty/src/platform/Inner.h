#pragma once

#include "common/Text.h"
#include "proxy/Server.h"
