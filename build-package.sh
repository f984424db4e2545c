#!/bin/sh
# Builds the receiver and its Debian package into build/package/.
set -eu
cd "$(dirname "$0")"
scripts/ensure-packages.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target nolu nolu-device nolu_dist_files
cd build && cpack
