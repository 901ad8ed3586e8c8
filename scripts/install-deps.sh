#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Idempotent and quiet when all are present.
set -euo pipefail

packages=(
    build-essential cmake git pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev libpng-dev libcli11-dev
    # The tests open the tools' clouds, intrinsics and images as their users do.
    python3 python3-numpy python3-open3d python3-opencv python3-yaml
    pocl-opencl-icd ocl-icd-opencl-dev opencl-headers clinfo
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
    gcc-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    # wine64 runs the x86_64 test programs; libwine holds wine's opencl.dll and its unix side,
    # which hands every call to the system's ICD loader (and so to PoCL).
    wine wine64 libwine
    # clang with libFuzzer and the sanitizer runtimes, for the fuzz targets (scripts/fuzz.sh).
    clang-14 libclang-rt-14-dev
    # The Windows import libraries (llvm-dlltool) and the check that an MSVC-style linker
    # (lld-link) takes them; clang-14 compiles that check's host for MSVC's ABI.
    llvm-14 lld-14
    # The Python package pelro and its tests, with Debian's own Python.
    python3 python3-numpy python3-pytest python3-pytest-forked python3-open3d
    # pelro.batch: Dask's distributed scheduler (and the `dask` command), its progress bar and
    # plots; pandas reads its tables in the tests.
    python3-distributed python3-dask python3-tqdm python3-matplotlib python3-pandas
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
