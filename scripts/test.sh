#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (the windowed ones under a virtual X server).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRANO_TEST_BUILD:-$here/build/test}"
bash "$here/scripts/setup.sh"
# A new compiler warning fails the build.
bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTRANO_SANITIZE=ON -DKESTRANO_WERROR=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/ubsan.supp:${UBSAN_OPTIONS:-}"
cd "$build"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --parallel "$(nproc)" "$@"
