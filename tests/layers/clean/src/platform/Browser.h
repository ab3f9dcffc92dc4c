// The platform's public header: a widget, no engine header.
#pragma once

#include "common/Text.h"

#include <QWidget>
