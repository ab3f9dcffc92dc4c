#!/usr/bin/env python3
"""The layers' includes (docs/ARCHITECTURE.md), checked over the sources of src/.

  common, proxy < platform (with platform/docmodel) < analyzer, monitor, tools < app

1. A layer includes the project's headers only from itself and the layers below it; analyzer,
   monitor and tools do not include each other. monitor includes of proxy/ only its protocol
   core (the log's event types), not the server. analyzer includes of platform only the
   document model (platform/docmodel/): it builds reports from snapshots and drives no browser.
2. Qt WebEngine, libcurl, OpenSSL and Boost headers only in platform/ and the server part of
   proxy/: a source of any other layer may not include one, neither directly nor through the
   project's headers it includes (a header of platform included by app counts with everything it
   includes).
3. Qt Widgets headers not in the own files of common/, analyzer/ and monitor/. Through platform's
   headers they do come: the browser control is a widget (platform/BrowserControl.h). tools/ may:
   it lays out text with QPlainTextDocumentLayout, a class of Qt Widgets.
4. proxy/ includes no Qt header at all, and the files of its protocol core (PROXY_CORE) include
   only the C++ standard library and each other.

Prints "layers: clean", or one line per finding and exits 1:
  file: includes X (via a -> b), which layer L may not
Usage: check_layers.py [--root DIR]   DIR holds src/ (default: the tree this script is in)
  QUORVEL_QT_INCLUDE  Qt's header folder, whose QtWidgets/ lists the widgets' headers
"""

import argparse
import glob
import os
import re
import sys
from collections import deque

ORDER = ["common", "proxy", "platform", "analyzer", "monitor", "tools", "app"]
# The proxy's protocol core, by file name without its extension: the rest of proxy/ is its
# server. A layer named "proxy core" below is these files.
PROXY_CORE = {"ProxyProtocol", "ExchangeSequencer", "WebSocketFrames", "ProxyEvents"}
# The project's layers each layer may include, itself among them.
MAY_INCLUDE = {
    "common": {"common"},
    "proxy core": {"proxy core"},
    "proxy": {"proxy core", "proxy"},
    "platform": {"common", "proxy core", "proxy", "platform"},
    "analyzer": {"common", "platform", "analyzer"},
    "monitor": {"common", "proxy core", "platform", "monitor"},
    "tools": {"common", "platform", "tools"},
    "app": set(ORDER) | {"proxy core"},
}
# Layers a layer may include only in part: the folders of them it may include from.
ONLY_PARTS = {"analyzer": {"platform": ("src/platform/docmodel/",)}}
ENGINE_PREFIXES = ("QWebEngine", "QtWebEngine", "curl/", "openssl/", "boost/")
# may not, even through a header
ENGINE_LAYERS = (set(ORDER) | {"proxy core"}) - {"platform", "proxy"}
WIDGET_LAYERS = {"common", "analyzer", "monitor"}  # may not, in their own files
QT_FREE_LAYERS = {"proxy core", "proxy"}  # no Qt header of any module
# The C++ standard library's headers: all that the proxy's protocol core may include.
STANDARD_HEADERS = {
    "algorithm", "any", "array", "atomic", "barrier", "bit", "bitset", "cassert", "cctype",
    "cerrno", "cfloat", "charconv", "chrono", "cinttypes", "climits", "cmath", "codecvt",
    "compare", "complex", "concepts", "condition_variable", "coroutine", "csignal", "cstdarg",
    "cstddef", "cstdint", "cstdio", "cstdlib", "cstring", "ctime", "cuchar", "cwchar", "cwctype",
    "deque", "exception", "execution", "filesystem", "format", "forward_list", "fstream",
    "functional", "future", "initializer_list", "iomanip", "ios", "iosfwd", "iostream", "istream",
    "iterator", "latch", "limits", "list", "locale", "map", "memory", "memory_resource", "mutex",
    "new", "numbers", "numeric", "optional", "ostream", "queue", "random", "ranges", "ratio",
    "regex", "scoped_allocator", "semaphore", "set", "shared_mutex", "source_location", "span",
    "sstream", "stack", "stdexcept", "stop_token", "streambuf", "string", "string_view",
    "syncstream", "system_error", "thread", "tuple", "type_traits", "typeindex", "typeinfo",
    "unordered_map", "unordered_set", "utility", "valarray", "variant", "vector", "version",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)


def widget_headers():
    """The class headers of Qt Widgets (QWidget, QLabel...), those of Qt Gui and Core left out
    (the folder of Qt Widgets holds a few forwarding headers of classes that moved to Qt Gui)."""
    roots = [os.environ.get("QUORVEL_QT_INCLUDE", "")]
    roots += sorted(glob.glob("/usr/include/*/qt6")) + ["/usr/include/qt6"]
    for root in roots:
        widgets = os.path.join(root, "QtWidgets")
        if root and os.path.isdir(widgets):
            break
    else:
        sys.exit("layers: Qt's QtWidgets header folder not found; set QUORVEL_QT_INCLUDE")

    def classes(module):
        path = os.path.join(root, module)
        if not os.path.isdir(path):
            return set()
        return {n for n in os.listdir(path) if n.startswith("Q") and "." not in n}

    names = classes("QtWidgets") - classes("QtGui") - classes("QtCore")
    return names | {"QtWidgets"}


def layer_of(rel):
    """The layer of a path under src/, or None for a file outside the layers; the files of the
    proxy's protocol core are the layer "proxy core"."""
    parts = rel.split("/")
    if len(parts) >= 3 and parts[0] == "src" and parts[1] in MAY_INCLUDE:
        if parts[1] == "proxy" and os.path.splitext(parts[-1])[0] in PROXY_CORE:
            return "proxy core"
        return parts[1]
    return None


class Tree:
    def __init__(self, root):
        self.root = root
        self.includes = {}  # rel path -> [(shown, name, project header rel path or None)]

    def resolve(self, including, name):
        """The project's file an include names: beside the including file, then under src/."""
        for base in (os.path.dirname(including), "src"):
            rel = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(os.path.join(self.root, rel)):
                return rel
        return None

    def of(self, rel):
        if rel not in self.includes:
            with open(os.path.join(self.root, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
            found = []
            for quote, name in INCLUDE.findall(text):
                shown = f'"{name}"' if quote == '"' else f"<{name}>"
                found.append((shown, name, self.resolve(rel, name)))
            self.includes[rel] = found
        return self.includes[rel]


def may_include(layer, other, header):
    if other not in MAY_INCLUDE[layer]:
        return False
    parts = ONLY_PARTS.get(layer, {}).get(other)
    return parts is None or header.startswith(parts)


def is_engine(name):
    return name.startswith(ENGINE_PREFIXES)


def is_widget(name, widgets):
    return name in widgets or name.startswith("QtWidgets/")


def is_qt(name):
    return name.startswith("Q")


def check(root):
    widgets = widget_headers()
    tree = Tree(root)
    sources = []
    for layer in ORDER:
        for dirpath, _, files in os.walk(os.path.join(root, "src", layer)):
            for f in files:
                if f.endswith((".cpp", ".h")):
                    sources.append(os.path.relpath(os.path.join(dirpath, f), root))
    if not sources:
        sys.exit(f"layers: no sources under {os.path.join(root, 'src')}")
    findings = []
    for rel in sorted(sources):
        layer = layer_of(rel)
        for shown, name, header in tree.of(rel):
            if header is not None:
                other = layer_of(header)
                if other is not None and not may_include(layer, other, header):
                    findings.append(f"{rel}: includes {shown}, which layer {layer} may not")
            elif layer in WIDGET_LAYERS and is_widget(name, widgets):
                findings.append(f"{rel}: includes {shown}, which layer {layer} may not")
            elif layer == "proxy core" and name not in STANDARD_HEADERS:
                findings.append(f"{rel}: includes {shown}, which layer {layer} may not")
            elif layer in QT_FREE_LAYERS and is_qt(name):
                findings.append(f"{rel}: includes {shown}, which layer {layer} may not")
        if layer in ENGINE_LAYERS:
            findings += engine_findings(tree, rel, layer)
    return findings


def engine_findings(tree, rel, layer):
    """Engine headers reached from rel through the project's headers, each once, by the
    shortest chain."""
    findings = []
    seen_headers = {rel}
    reported = set()
    queue = deque([(rel, [])])
    while queue:
        current, chain = queue.popleft()
        for shown, name, header in tree.of(current):
            if header is not None:
                if header not in seen_headers:
                    seen_headers.add(header)
                    queue.append((header, chain + [header.removeprefix("src/")]))
            elif is_engine(name) and shown not in reported:
                reported.add(shown)
                via = f" (via {' -> '.join(chain)})" if chain else ""
                findings.append(f"{rel}: includes {shown}{via}, which layer {layer} may not")
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--root", default=here, help="the folder that holds src/")
    args = parser.parse_args()
    findings = check(args.root)
    for line in findings:
        print(line)
    if findings:
        print(f"layers: {len(findings)} includes a layer may not have", file=sys.stderr)
        return 1
    print("layers: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
