#!/usr/bin/env bash
# Installs what is missing, builds the workstation and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build/release" -DCMAKE_BUILD_TYPE=Release -DKESTRANO_TESTS=OFF
program="$here/build/release/bin/kestrano"
if [ ! -x "$program" ]; then
  echo "The workstation program was not built: $program is missing." >&2
  exit 1
fi
exec "$program" "$@"
