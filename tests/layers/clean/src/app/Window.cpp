#include "monitor/Log.h"
#include "platform/Browser.h"

#include <QApplication>
#include <QLabel>
#include <QtWidgets/QMenu>
