#!/bin/sh
# Builds the receiver into build/ and starts it. Without a display it runs on
# a virtual X server of its own.
set -eu
cd "$(dirname "$0")"
scripts/ensure-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target nolu nolu-device
if [ -z "${DISPLAY:-}" ]; then
    echo "No display: starting the receiver on a virtual X server."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" build/app/nolu "$@"
fi
exec build/app/nolu "$@"
