#include "app/Window.h"
#include "monitor/Log.h"
#include "platform/Browser.h"
#include "platform/proxy/Authority.h"

#include <QApplication>
