// The analyzer reads the document model only; it drives no browser.
#include "platform/docmodel/Model.h"
