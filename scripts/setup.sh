#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Kestrano needs; with
# --bench-peers (the test script's), also the benchmarks' optional peers (BENCH_PEERS below), so that
# their cases are compiled too.
# Idempotent: prints nothing and touches nothing when all packages and the two test locales are present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache g++ clang libclang-rt-14-dev pkg-config
  clang-format-14  # the test run checks that the sources keep .clang-format's style
  lld        # links the test programs several times faster than the default linker
  qt6-base-dev libqt6opengl6-dev qt6-charts-dev
  qt6-tools-dev  # Designer plugin interfaces, QUiLoader and the Designer library for the plugin tests
  libdcmtk-dev dcmtk
  libsqlite3-dev libpugixml-dev libxlsxwriter-dev libjpeg-dev libpng-dev zlib1g-dev libdevil-dev
  libgl-dev libglu1-mesa-dev libgl1-mesa-dri xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev libfftw3-dev
  libopenjp2-7-dev libminizip-dev libopencv-imgproc-dev dicom3tools
  python3-pydicom python3-nibabel python3-scipy python3-pywt locales
  xdg-utils  # "Help" opens its page through xdg-open
  ffmpeg     # the 3D viewer's tests read its videos back with ffprobe and ffmpeg
  valgrind   # the PNM decoder is run under its memory check on the picture files found by fuzzing
)

# The benchmarks' peers that CMake finds when present (bench/CMakeLists.txt): VTK (rendering,
# marching cubes, picking), ITK (filters, registration metrics) and nanoflann (closest points).
# Without them the benchmarks build without those cases; the test script installs them so that
# every case is compiled (about 190 packages with their dependencies, 120 MiB to download).
BENCH_PEERS=(libvtk9-dev libinsighttoolkit5-dev libnanoflann-dev)
if [ "${1:-}" = "--bench-peers" ]; then
  PACKAGES+=("${BENCH_PEERS[@]}")
fi

# Tests check that numbers keep their "." under decimal-comma locales: make two of them.
make_locales() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  for l in fr_FR de_DE; do
    locale -a 2>/dev/null | grep -qi "^${l}\.utf-\?8$" || $sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  make_locales
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
make_locales
