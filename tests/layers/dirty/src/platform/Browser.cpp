#include "platform/Browser.h"
#include "platform/proxy/Server.h"

#include <QWebEngineView>
#include <QtWebEngineCore/QWebEngineProfile>
#include <curl/curl.h>
