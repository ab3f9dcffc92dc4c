// A system header in the protocol core.
#pragma once

#include <string>
#include <sys/socket.h>
