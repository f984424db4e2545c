#!/bin/sh
# Builds the receiver into build/ and starts it. Without a display it runs on
# a virtual X server of its own. The trial run keeps its settings, its start
# at logon and its downloads in build/run-home/, so the user's own logon and
# any installed receiver's settings stay as they are.
set -eu
cd "$(dirname "$0")"
scripts/ensure-packages.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target nolu nolu-device

home="$PWD/build/run-home"
mkdir -p "$home/config" "$home/data" "$home/cache"
export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache"
echo "Settings and start at logon of this run: build/run-home/ (your own are left alone)."
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: starting the receiver on a virtual X server."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" build/app/nolu "$@"
fi
exec build/app/nolu "$@"
