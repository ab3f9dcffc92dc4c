// The core reaching up to the server.
#pragma once

#include "proxy/ProxyEvents.h"
#include "proxy/Server.h"
