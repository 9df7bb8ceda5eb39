#!/usr/bin/env bash
# The Windows build: cross-compiles with Debian's mingw-w64 and runs its test
# suites under Wine; the 32-bit build is compiled only (no 32-bit Wine here).
#   tests/run_windows_tests.sh [WORK_DIR]    (default: build-windows)
# Installs what a fresh Debian machine lacks; when the packages cannot be
# installed it says so and exits 0, so that a machine without them can still
# run the Linux suites. Set QUELM_WINDOWS_REQUIRED=1 to make that a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build-windows}
mkdir -p "$work"
work=$(cd "$work" && pwd)

packages=(cmake g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine64 googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
skip() {
  echo "Windows build skipped: $1" >&2
  [ "${QUELM_WINDOWS_REQUIRED:-0}" = 1 ] && exit 1
  exit 0
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    skip "it needs ${missing[*]}; install them as root and run this again."
  fi
  export DEBIAN_FRONTEND=noninteractive
  { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } ||
    skip "apt-get could not install ${missing[*]}."
fi

# GoogleTest for the target: Debian ships its sources, built here once per work folder.
gtest="$work/gtest-win64"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for x86_64-w64-mingw32"
  cmake -S /usr/src/googletest -B "$work/gtest-build64" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$work/gtest-build64" -j2 >/dev/null
  cmake --install "$work/gtest-build64" >/dev/null
fi

# A prefix of our own, made by the first test that runs (cmake/wine-run.sh).
export WINEPREFIX="$work/wineprefix"

echo "== Windows x86-64: build, and the tests under Wine"
cmake -S . -B "$work/win64" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-x86_64.cmake" \
  -DCMAKE_FIND_ROOT_PATH="$gtest" -DQUELM_TESTS=ON -DQUELM_WINEPREFIX="$WINEPREFIX" >/dev/null
cmake --build "$work/win64" -j2
ctest --test-dir "$work/win64" --output-on-failure -j2

echo "== Windows i686: build only"
cmake -S . -B "$work/win32" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-w64-i686.cmake" \
  -DQUELM_TESTS=OFF >/dev/null
cmake --build "$work/win32" -j2
