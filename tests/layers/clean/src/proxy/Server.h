// The server over the core: Asio and OpenSSL, no Qt.
#pragma once

#include "proxy/ProxyEvents.h"

#include <boost/asio.hpp>
#include <openssl/ssl.h>
