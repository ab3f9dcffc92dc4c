#!/usr/bin/env bash
# The checks every change passes before it lands (scripts/test.sh runs them too):
#   format  clang-format --dry-run -Werror over every C++ file of the tree (.clang-format)
#   tidy    clang-tidy with bugprone-*, clang-analyzer-* and performance-* (.clang-tidy) over
#           every source file of src/ in the build's compile_commands.json, in a unity build
#           (QUORVEL_UNITY_BUILD) over its units, each of which includes a few sources of src/;
#           then over the tests' sources, without clang-analyzer-* (the benchmarks are left out
#           to keep the test command short)
#   layers  the includes each layer of src/ may have (scripts/check_layers.py): the engine,
#           libcurl, OpenSSL and Boost only in platform/ and the proxy's server, not even
#           through their headers; no Qt in proxy/; no widgets in common/, analyzer/, monitor/;
#           project headers only from the layer itself and those below it
# Usage: scripts/check.sh [format|tidy|layers ...]   (all three when none is named)
#   QUORVEL_BUILD_DIR  the configured build to take compile commands from (default build-test)
#   QUORVEL_CHECK_JOBS clang-tidy processes at once (default: the machine's cores)
#   QUORVEL_TIDY_PARTS the parts tidy checks: src, tests or both (default "src tests")
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# Absolute, as the compile commands name their files so: a relative folder matched none of the
# unity units and left them unchecked.
build=$(realpath -m "${QUORVEL_BUILD_DIR:-$here/build-test}")
jobs=${QUORVEL_CHECK_JOBS:-$(nproc)}
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(format tidy layers)
cd "$here"

sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h'
  else
    find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print
  fi
}

for check in "${checks[@]}"; do
  case $check in
  format)
    sources | xargs -d '\n' clang-format --dry-run -Werror
    echo "format: clean"
    ;;
  tidy)
    if [ ! -f "$build/compile_commands.json" ]; then
      echo "tidy: no $build/compile_commands.json; configure the build first" >&2
      exit 1
    fi
    # Generated sources (moc, resources) are left out; headers are checked through the files
    # that include them. A unit of a unity build includes sources, which the check of .cpp
    # includes would flag in every unit; the sources' findings are reported as a header's.
    # Most of a check's time goes to the Qt and engine headers, so a unit of eight sources
    # costs about as much as one source.
    # The tests, one source a program, get every check but clang-analyzer-*: its path walks
    # cost five times the other checks over a test (43 s against 8 s for tst_frm_monitor.cpp),
    # which would make the tidy the longest part of the test command. A test includes the moc
    # output the build writes, so the tests are checked once the build has run.
    # The configuration is given whole, as a build outside the tree would not find it.
    # The build compiles with GCC; clang needs to be told that Asio's coroutines are there.
    # -Wreserved-identifier: see .clang-tidy.
    for part in ${QUORVEL_TIDY_PARTS:-src tests}; do
      case $part in
      src)
        files="^($here/src/.*\.cpp|$build/src/.*/Unity/unity_[0-9]+_cxx\.cxx)$"
        skipped=
        ;;
      tests)
        files="^$here/tests/.*\.cpp$"
        skipped=,-clang-analyzer-*
        if ! compgen -G "$build/tests/*/*_autogen/include/*.moc" >/dev/null; then
          echo "tidy: the tests include the build's moc output; build $build first" >&2
          exit 1
        fi
        ;;
      *)
        echo "tidy: unknown part $part (src, tests)" >&2
        exit 2
        ;;
      esac
      log=$build/clang-tidy-$part.log
      run-clang-tidy -p "$build" -j "$jobs" -quiet -config="$(cat "$here/.clang-tidy")" \
        -checks="-bugprone-suspicious-include$skipped" -extra-arg=-Wreserved-identifier \
        -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT -extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE \
        "$files" >"$log" 2>&1 || {
        grep -E 'warning:|error:' "$log" | sort -u >&2 || cat "$log" >&2
        echo "tidy: findings above (whole output in $log)" >&2
        exit 1
      }
    done
    echo "tidy: clean"
    ;;
  layers)
    python3 "$here/scripts/check_layers.py" --root "$here"
    ;;
  *)
    echo "unknown check: $check (format, tidy, layers)" >&2
    exit 2
    ;;
  esac
done
