#include "common/Text.h"
#include "platform/Browser.h"

#include <curl/curl.h>
