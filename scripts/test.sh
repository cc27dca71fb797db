#!/usr/bin/env bash
# Installs what is missing (the benchmarks' peers too), builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (the windowed ones on virtual X servers, one per
# core, so they run side by side).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTRANO_TEST_BUILD:-$here/build/test}"
bash "$here/scripts/setup.sh" --bench-peers
bash "$here/scripts/check_format.sh"
# A new compiler warning fails the build. Test sources are compiled several to a unit, and line
# tables (-g1) are all the sanitizers' reports need: both keep a full build short. The benchmarks
# are built too (not run), so an interface change that breaks one is seen.
bash "$here/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTRANO_SANITIZE=ON -DKESTRANO_WERROR=ON \
  -DKESTRANO_JUMBO_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DKESTRANO_BENCH=ON
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/scripts/ubsan.supp:${UBSAN_OPTIONS:-}"
cd "$build"

# One virtual screen per core. Each server picks a free display number itself (-displayfd), so runs
# beside ours keep theirs; CTest hands every windowed test one of these screens for itself.
jobs="$(nproc)"
scratch="$(mktemp -d)"
servers=()
stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_servers EXIT
screens=()
for i in $(seq 1 "$jobs"); do
  fifo="$scratch/display$i"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>"$scratch/xvfb$i.log" &
  servers+=("$!")
  # The server writes its display number once it accepts connections.
  if ! read -r -t 30 display <"$fifo" || [ -z "$display" ]; then
    echo "test.sh: a virtual X server did not start:" >&2
    cat "$scratch/xvfb$i.log" >&2
    exit 1
  fi
  screens+=("{\"id\": \"$display\", \"slots\": 1}")
done
spec="$scratch/screens.json"
(IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"screens\": [${screens[*]}]}]}") >"$spec"
# Test discovery and anything that asks for no screen of its own use the first one.
export DISPLAY=":$(sed -n 's/.*"id": "\([0-9]*\)".*/\1/p' <<<"${screens[0]}")"
ctest --output-on-failure --parallel "$jobs" --resource-spec-file "$spec" "$@"
