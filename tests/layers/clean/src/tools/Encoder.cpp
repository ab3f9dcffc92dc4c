#include "platform/Browser.h"

#include <QPlainTextDocumentLayout>
