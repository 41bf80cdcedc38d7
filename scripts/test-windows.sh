#!/usr/bin/env bash
# The Windows lane: builds for Windows with the mingw-w64 cross compiler
# (warnings on, build-win/) and runs the Windows tests under wine in a private
# prefix (build-win/wineprefix), headless. scripts/test.sh calls it; it also
# runs on its own. --build-only builds and runs nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs built here refuse files and programs their group may write
# (a umask of 002 would make every one so): what this run makes is 0755.
umask 022

[ "${SKIP_SETUP:-0}" = 1 ] || scripts/setup.sh

build=${WIN_BUILD_DIR:-build-win}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$jobs"
[ "${1:-}" = --build-only ] && exit 0

export WINEPREFIX=$PWD/$build/wineprefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko (nothing here needs them, and they cannot be fetched), no window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# One persistent wine server for the run keeps wine's own services up between
# the test programs, so each starts in a fraction of a second instead of
# seconds. It, and every process of this prefix, ends with the script; one
# left over from an interrupted run ends first.
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
stop_wine
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
wineserver -p

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: making the wine prefix $WINEPREFIX"
  wineboot -i 2>/dev/null
  # A program that crashes must end with its exception code: the debugger
  # wine would start in its place ends it with 0.
  wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f >/dev/null
fi
# wine's Service Control Manager gives services the system environment of
# the registry as it read it when it started: the service test's configuration
# file is named there (the test writes it), and wine restarted once to read it.
service_config="Z:$(echo "$PWD/$build/tests/windows/service-agent.xml" | tr / '\\')"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
if ! wine reg query "$environment" /v AGENT_REF_FILE 2>/dev/null | grep -qiF "$service_config"; then
  wine reg add "$environment" /v AGENT_REF_FILE /d "$service_config" /f >/dev/null
  stop_wine
  wineserver -p
fi
wine cmd /c exit

ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 150
