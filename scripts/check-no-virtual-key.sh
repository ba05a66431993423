#!/usr/bin/env bash
# check-no-virtual-key.sh RELEASE TEST: the release library names none of
# the variables that attach a virtual key; the test flavour (the control)
# names them.
set -euo pipefail
release="$1"
test_flavour="$2"
if ! grep -q -a HK_VKEY_IMAGE "$test_flavour"; then
  echo "control failed: $test_flavour does not name HK_VKEY_IMAGE" >&2
  exit 1
fi
if grep -a -o 'HK_VKEY_[A-Z]*' "$release"; then
  echo "$release can reach a virtual key" >&2
  exit 1
fi
echo "$release: no virtual key"
