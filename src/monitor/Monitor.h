// Browser monitoring and capture: the navigation events of the browser page, the resource
// sniffer and its report, and the traffic log through the local proxy.
//
// Everything here is logic without a window: the window's handlers read their controls, call
// these functions and write the results back. May call common/ and the operations and event
// types of platform/BrowserControl.h; never the engine itself.
#pragma once

#include "monitor/NavigationEvents.h"
#include "monitor/ResourceList.h"
#include "monitor/ResourceReport.h"
#include "monitor/StatusPage.h"
