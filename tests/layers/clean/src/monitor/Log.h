#pragma once

#include "common/Text.h"
#include "proxy/ProxyEvents.h"

#include <QTextDocument>
