#pragma once

#include "platform/Inner.h"
