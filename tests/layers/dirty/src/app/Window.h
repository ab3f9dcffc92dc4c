#pragma once

#include "platform/Public.h"
