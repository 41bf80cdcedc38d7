#!/usr/bin/env bash
# Installs the build and test tools that are missing (Debian 12, as root).
# scripts/setup.sh --demo installs only what scripts/demo.sh builds and runs
# with: a compiler, CMake, Ninja, flex, bison and the libraries the programs
# link.
set -euo pipefail

packages=(cmake ninja-build g++ flex bison libssl-dev libpcre2-dev)
apt_flags=(--no-install-recommends)
if [ "${1:-}" != --demo ]; then
  apt_flags=()
  packages+=(make libgtest-dev libgmock-dev openssl socat python3 procps libexpat1-dev sblim-wbemcli)
  # net-snmp's manager tools, agent and trap receiver: the real SNMP peers of
  # the engine's tests.
  packages+=(snmp snmpd snmptrapd)
  # pysnmp under /usr/bin/python3: the strict second peer of the SNMP tests.
  packages+=(python3-pysnmp4 python3-pyasn1)
  # The Windows lane: the mingw-w64 cross compiler (posix threads), its tools
  # (windres, windmc), GoogleTest's sources to build for Windows, and wine.
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine64 wine)
  [ "${WITH_FUZZ:-0}" = 1 ] && packages+=(clang libclang-rt-14-dev)
  [ "${WITH_VALGRIND:-0}" = 1 ] && packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages and not root; install them with: apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq ${apt_flags[@]+"${apt_flags[@]}"} "${missing[@]}"
