#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that this machine lacks, for
#
#   bash scripts/setup.sh run   building and running the program, the host
#                               library and the modules (scripts/run.sh)
#   bash scripts/setup.sh       that, and everything the tests, benchmarks,
#                               fuzzers and the Windows build need
#                               (scripts/test.sh)
#   bash scripts/setup.sh reference
#                               what the independent reference trajectories
#                               (tests/reference/trajectories.py), run by
#                               hand, need
#
# Prints what it installs; installs nothing when everything is present.
set -euo pipefail

what=${1:-test}
case "$what" in
  run | test | reference) ;;
  *) echo "setup: usage: setup.sh [run|test|reference]" >&2; exit 2 ;;
esac

# What the program, the host library and the modules are built from.
run_packages=(
  cmake ninja-build g++ binutils          # build
  nlohmann-json3-dev                      # the host's journal (JSON Lines)
  libboost-dev                            # the host's flight model (Boost.Odeint)
  libeigen3-dev                           # the flight model's vectors and rotations
  libtomlplusplus-dev libcli11-dev        # the headless host: scenarios, command line
  libinih-dev pkg-config                  # the headless host: class configurations
)

# What the tests need besides.
test_packages=(
  clang-format                            # the sources' format, checked by a test
  libgtest-dev libgmock-dev googletest    # tests (the sources: for Windows)
  libbenchmark-dev                        # benchmarks
  clang libclang-rt-14-dev                # fuzzing with libFuzzer
  valgrind                                # memcheck of a scenario run
  mingw-w64 wine wine64 wine32:i386       # Windows DLLs, tested under Wine
  chromium libpng-dev                     # the replay page, tested in a headless browser
)

# What the reference trajectories are integrated with, apart from the code.
reference_packages=(
  python3-scipy                           # SciPy's DOP853, for /usr/bin/python3
)

packages=("${run_packages[@]}")
if [ "$what" = test ]; then packages+=("${test_packages[@]}"); fi
if [ "$what" = reference ]; then packages=("${reference_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing with apt-get: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  # Wine's 32-bit loader is a package of the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
  echo "setup: installed ${#missing[@]} package(s)"
else
  echo "setup: all Debian packages needed to $what are present"
fi
