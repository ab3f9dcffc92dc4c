#include "platform/Browser.h"

#include <QPlainTextDocumentLayout>
#include <QWebEnginePage>
