#pragma once

#include "proxy/ProxyEvents.h"

#include <boost/asio.hpp>
