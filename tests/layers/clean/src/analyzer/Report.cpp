// The browser control brings QWidget along; the analyzer's own files include no widget.
#include "platform/Browser.h"
#include "platform/docmodel/Model.h"
