#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those already present,
# and the outside Matter controller's npm packages as its lock file pins them.
set -euo pipefail
cd "$(dirname "$0")/.."
pkgs=(build-essential cmake ninja-build git pkg-config googletest libgtest-dev libbenchmark-dev
      liblwip-dev libmbedtls-dev clang libclang-rt-dev lld valgrind python3 python3-cryptography openssl
      gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
      iproute2 iputils-ping)
# The tests' Matter controller runs on the machine's Node.js; Debian's when it has none.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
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
# A registry out of reach leaves the build and the other tests as they are: the tests
# that need the controller say they were skipped, and why.
if ! node "$controller/check-installed.mjs"; then
  (cd "$controller" && npm ci --loglevel=error >&2) ||
    echo "deps: npm could not install the Matter controller's packages: the tests that need it will be skipped" >&2
fi
