// The server, not the event types, from monitor.
#include "monitor/Log.h"
#include "proxy/Server.h"
