#!/usr/bin/env bash
# Builds the Debian package of Quorvel: configures build-pkg/ (or $QUORVEL_PKG_BUILD_DIR)
# without tests or benchmarks, builds the program, and runs cpack -G DEB there. Prints the
# package's path. Extra arguments go to cmake. Run scripts/setup-debian.sh once before.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_PKG_BUILD_DIR:-$here/build-pkg}
# -O2 with line tables, as the test command builds (cpack strips the program), with the
# hardening Debian builds its packages with; the libraries a few sources to a unit, which
# compiles faster.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat -Werror=format-security" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" -DQUORVEL_BUILD_TESTS=OFF \
  -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_UNITY_BUILD=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/quorvel_*.deb
