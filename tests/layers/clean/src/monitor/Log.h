#pragma once

#include "common/Text.h"

#include <QTextDocument>
