#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
# Usage: scripts/deps.sh [linux|windows|all]   (default: linux)
set -euo pipefail
what=${1:-linux}

linux_pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
            libcli11-dev nlohmann-json3-dev valgrind clang llvm)
windows_pkgs=()

pkgs=()
case "$what" in
  linux) pkgs=("${linux_pkgs[@]}") ;;
  windows) pkgs=("${windows_pkgs[@]}") ;;
  all) pkgs=("${linux_pkgs[@]}" "${windows_pkgs[@]}") ;;
  *) echo "usage: $0 [linux|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
