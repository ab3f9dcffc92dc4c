#!/usr/bin/env python3
"""scripts/check_layers.py over two small trees: clean/ includes only what each layer may
(the engine's headers in platform and the proxy's server, the standard library alone in the
proxy's protocol core, its event types in monitor, widgets in platform, tools and app, a widget
brought to tools by a platform header, the analyzer over the document model only, a relative
include); dirty/ is the same tree
with one fault of each kind planted, directly and through a chain of headers."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")

# Each planted fault and the line that names it.
DIRTY = [
    # a layer beside it
    'src/analyzer/Report.cpp: includes "monitor/Log.h", which layer analyzer may not',
    # a part of platform beside the document model
    'src/analyzer/Report.cpp: includes "platform/Browser.h", which layer analyzer may not',
    # a layer above it
    'src/common/Text.cpp: includes "platform/Browser.h", which layer common may not',
    # libcurl below platform: compiles and links, as the libraries pass their links on
    "src/common/Text.cpp: includes <curl/curl.h>, which layer common may not",
    # the engine directly above platform
    "src/tools/Encoder.cpp: includes <QWebEnginePage>, which layer tools may not",
    # OpenSSL through one public header of platform
    "src/app/Window.cpp: includes <openssl/types.h> (via platform/proxy/Authority.h), "
    "which layer app may not",
    # Asio and OpenSSL through the layer's own header and three of platform's, one relative
    "src/app/Window.cpp: includes <boost/asio.hpp> (via app/Window.h -> platform/Public.h -> "
    "platform/Inner.h -> platform/proxy/Server.h), which layer app may not",
    "src/app/Window.cpp: includes <openssl/ssl.h> (via app/Window.h -> platform/Public.h -> "
    "platform/Inner.h -> platform/proxy/Server.h), which layer app may not",
    "src/app/Window.h: includes <boost/asio.hpp> (via platform/Public.h -> platform/Inner.h -> "
    "platform/proxy/Server.h), which layer app may not",
    "src/app/Window.h: includes <openssl/ssl.h> (via platform/Public.h -> platform/Inner.h -> "
    "platform/proxy/Server.h), which layer app may not",
    # widgets below app, by class header and by module path
    "src/common/Plain.h: includes <QLabel>, which layer common may not",
    "src/monitor/Log.h: includes <QtWidgets/QWidget>, which layer monitor may not",
    # the proxy's server, not its event types, in monitor
    'src/monitor/Capture.cpp: includes "proxy/Server.h", which layer monitor may not',
    "src/monitor/Capture.cpp: includes <boost/asio.hpp> (via proxy/Server.h), "
    "which layer monitor may not",
    # a system header, and the server with Asio behind it, in the proxy's protocol core
    "src/proxy/ProxyEvents.h: includes <sys/socket.h>, which layer proxy core may not",
    'src/proxy/ProxyProtocol.h: includes "proxy/Server.h", which layer proxy core may not',
    "src/proxy/ProxyProtocol.h: includes <boost/asio.hpp> (via proxy/Server.h), "
    "which layer proxy core may not",
    # Qt in the proxy's server
    "src/proxy/Server.cpp: includes <QString>, which layer proxy may not",
]


def run(tree):
    return subprocess.run(
        [sys.executable, SCRIPT, "--root", os.path.join(HERE, tree)],
        capture_output=True,
        text=True,
        check=False,
    )


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        result = run("clean")
        self.assertEqual(result.stdout, "layers: clean\n", result.stderr)
        self.assertEqual(result.returncode, 0)

    def test_each_planted_fault_is_named_once(self):
        result = run("dirty")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted(DIRTY))

    def test_a_tree_without_sources_fails(self):
        result = run("no-such-tree")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no sources", result.stderr)


if __name__ == "__main__":
    unittest.main()
