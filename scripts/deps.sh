#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present,
# and the outside Matter controller's npm packages as its lock file pins them.
set -euo pipefail
cd "$(dirname "$0")/.."
pkgs=(build-essential cmake ninja-build git pkg-config googletest libgtest-dev libbenchmark-dev
      liblwip-dev libmbedtls-dev clang libclang-rt-dev valgrind python3 python3-cryptography openssl
      gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
      iproute2 iputils-ping)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Matter controller of the tests (tools/matter-controller): its packages with the
# machine's own Node.js and npm, exactly as package-lock.json pins them (npm ci), unless
# node_modules already holds every package of the lock at its version.
controller=tools/matter-controller
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "deps: no node and npm on this machine: the Matter controller's tests will be skipped" >&2
elif ! node "$controller/check-installed.mjs"; then
  (cd "$controller" && npm ci --loglevel=error >&2)
fi
