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
  # dpkg-source unpacks PCRE2's Debian source package (below).
  packages+=(dpkg-dev)
  # CPU load beside the tests (scripts/test.sh --under-load).
  packages+=(stress-ng)
  # clang checks the lock rules (scripts/test.sh --thread-safety).
  packages+=(clang)
  [ "${WITH_FUZZ:-0}" = 1 ] && packages+=(libclang-rt-14-dev)
  [ "${WITH_VALGRIND:-0}" = 1 ] && packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

must_be_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: $1 and not root" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  must_be_root "missing packages (apt-get install -y ${missing[*]})"
  apt-get update -qq
  apt-get install -y -qq ${apt_flags[@]+"${apt_flags[@]}"} "${missing[@]}"
fi

# The Windows lane's regular expressions: Debian ships PCRE2 for Linux only,
# so the cross build compiles the sources of the same Debian package, from
# /usr/src/pcre2 (platform/dvrh/win/Pcre2.cmake). They come through apt's
# source index, read into a directory of its own from the machine's sources
# (as deb-src), so the machine's own apt configuration stays as it is.
pcre2_src=/usr/src/pcre2
if [ "${1:-}" != --demo ] && [ ! -f "$pcre2_src/src/pcre2.h.generic" ]; then
  must_be_root "PCRE2's sources are missing in $pcre2_src"
  work=$(mktemp -d)
  chmod 755 "$work"  # apt fetches as its own user
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/sources" "$work/lists/partial" "$work/unpack"
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$list" ]; then sed -n 's/^deb /deb-src /p' "$list" >>"$work/sources/deb-src.list"; fi
  done
  for list in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$list" ]; then sed 's/^Types: *deb$/Types: deb-src/' "$list" >"$work/sources/$(basename "$list")"; fi
  done
  apt_src=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/sources"
           -o "Dir::State::Lists=$work/lists")
  apt-get "${apt_src[@]}" update -qq
  # Newest first; a version the index names but a mirror lacks is skipped.
  fetched=
  for version in $(apt-cache "${apt_src[@]}" showsrc pcre2 | sed -n 's/^Version: //p' | sort -Vru); do
    if (cd "$work/unpack" && apt-get "${apt_src[@]}" source -qq "pcre2=$version" >/dev/null 2>&1); then
      fetched=$version
      break
    fi
  done
  [ -n "$fetched" ] || { echo "setup: PCRE2's Debian sources could not be fetched" >&2; exit 1; }
  rm -rf "$pcre2_src"
  mv "$work/unpack"/pcre2-*/ "$pcre2_src"
  echo "setup: PCRE2 $fetched sources in $pcre2_src"
fi
