#pragma once

#include "common/Text.h"

#include <QTextDocument>
#include <QtWidgets/QWidget>
