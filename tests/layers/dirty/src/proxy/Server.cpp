// Qt in the server.
#include "proxy/Server.h"

#include <QString>
