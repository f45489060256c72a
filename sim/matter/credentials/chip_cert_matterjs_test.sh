#!/bin/sh
# matter.js's view of the fixed certificates (tools/matter-controller/cert-check.mjs): the
# DER form of each TLV form and the TLV form of each DER form are the checked-in ones,
# and each chain verifies from its root.
#
#   chip_cert_matterjs_test.sh SOURCE_DIR VECTORS_FILE
#
# Exit status 77 (skipped, with the reason) without node or without matter.js installed.
set -eu
controller=$1/tools/matter-controller
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed"
  exit 77
fi
if ! node "$controller/check-installed.mjs"; then
  echo "skipped: matter.js is not installed in tools/matter-controller (scripts/deps.sh installs it)"
  exit 77
fi
exec node "$controller/cert-check.mjs" "$2"
