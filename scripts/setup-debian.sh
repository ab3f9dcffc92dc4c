#!/usr/bin/env bash
# Installs what Quorvel needs to build, run and test on Debian 12. Safe to run again:
# apt-get only fetches what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  qt6-declarative-dev libqt6svg6-dev qt6-tools-dev-tools qt6-pdf-dev
  libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libicu-dev libboost-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth x11-apps imagemagick hyperfine python3
  clang libclang-rt-14-dev lld
  curl openssl tinyproxy wrk nginx-light mitmproxy poppler-utils
  libnss3-tools libbrotli-dev
  qt6-translations-l10n
  desktop-file-utils appstream lintian dpkg-dev file xdotool x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Independent readers of the formats Quorvel writes (HAR files, curl commands), which the tests
# run: the versions of tests/npm/package-lock.json.
if [ ! -d "$(dirname "$0")/../tests/npm/node_modules" ] ||
   [ "$(dirname "$0")/../tests/npm/package-lock.json" -nt "$(dirname "$0")/../tests/npm/node_modules" ]; then
  missing_node=()
  command -v node >/dev/null || missing_node+=(nodejs)
  command -v npm >/dev/null || missing_node+=(npm)
  if [ ${#missing_node[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing_node[@]}"
  fi
  (cd "$(dirname "$0")/../tests/npm" && npm ci --no-audit --no-fund --loglevel=error)
  touch "$(dirname "$0")/../tests/npm/node_modules"
fi
