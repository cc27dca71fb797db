#!/usr/bin/env bash
# Installs what is missing, builds the workstation and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTRANO_TESTS=OFF
program="$here/build/release/bin/kestrano"
if [ -x "$program" ]; then
  exec "$program" "$@"
else
  echo "The libraries are built; the workstation program is not built yet."
fi
