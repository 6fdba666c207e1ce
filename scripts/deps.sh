#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need
# (sigrok-cli decodes the recorded EEPROM bus in a test).
# Usage: scripts/deps.sh [linux|windows|all]   (default: linux)
set -euo pipefail
what=${1:-linux}

# libclang-rt-dev: clang's sanitizer and libFuzzer runtimes (the fuzz preset).
linux_pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
            libcli11-dev nlohmann-json3-dev valgrind clang libclang-rt-dev llvm sigrok-cli)
linux_pkgs+=(python3-numpy)  # the Python package (python/): scans as numpy arrays
linux_pkgs+=(python3-pytest)  # the Python package's tests
linux_pkgs+=(python3-matplotlib)  # the Python example's plot
linux_pkgs+=(python3-pip)  # the test of pip install ./python
linux_pkgs+=(libhdf5-dev)  # k5216a scan --out FILE.h5
linux_pkgs+=(python3-h5py)  # the scan tests read the HDF5 files back
linux_pkgs+=(tmux)  # the monitor test runs k5216a monitor in a terminal
linux_pkgs+=(gnuplot-nox)  # k5216a scan --plot, and its test
linux_pkgs+=(doxygen)  # the HTML reference (target docs), built with warnings as errors
# Windows build: the 32-bit mingw-w64 cross compilers with the posix thread
# model (std::thread for GoogleTest and the stand-in host), their binutils
# (objdump, dlltool), the GoogleTest sources to cross-build, and wine with its
# 32-bit half to run the tests.
windows_pkgs=(cmake ninja-build g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
              binutils-mingw-w64-i686 googletest wine wine32:i386)
windows_pkgs+=(bsdutils)  # script(1): the tool on a console, wine on a terminal (tests/console_text.sh)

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
# wine32 is an i386 package.
case " ${missing[*]} " in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386 ;;
esac
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
