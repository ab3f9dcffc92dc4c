// Browser monitoring and capture: the navigation events of the browser page, the resource
// sniffer and its report, and the traffic log through the local proxy.
#pragma once
