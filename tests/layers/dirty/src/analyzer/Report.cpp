#include "monitor/Log.h"
#include "platform/Browser.h"
#include "platform/docmodel/Model.h"
