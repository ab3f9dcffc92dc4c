#pragma once

#include <boost/asio.hpp>
#include <openssl/ssl.h>
