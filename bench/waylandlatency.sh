#!/bin/sh
# Move latency from a phone's datagram to a client's motion event, on the
# roads input takes on Linux, one after the other on this machine: GNOME 48
# in the Debian 13 root through the compositor's input server (libei) and
# through the portal's calls, then X11 (Xvfb) for scale. Needs root, as the
# Debian 13 Wayland test does, and the benchmarks built:
#   bench/waylandlatency.sh [build folder] [--rounds N] [rate count]...
set -eu
build=$(realpath "${1:-build}")
[ $# -gt 0 ] && shift
here=$(dirname "$(realpath "$0")")

# Inside the root, in a session bus, home and runtime folder of its own.
inroot() {
    sh "$here/../tests/waylande2e/debian13.sh" "$build/debian13" "$build" sh -c '
        HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
        export HOME XDG_RUNTIME_DIR XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland LC_ALL=C.UTF-8
        chmod 700 "$XDG_RUNTIME_DIR"
        exec dbus-run-session -- "$@"' sh "$@"
}

echo "== GNOME 48, the compositor's input server (libei)"
inroot "$build/bench/bench_waylandlatency" "$@"
echo "== GNOME 48, the portal's calls"
inroot env NOLU_NO_LIBEI=1 "$build/bench/bench_waylandlatency" "$@"
echo "== X11 (Xvfb), for scale"
if [ $# -eq 0 ]; then set -- --rounds 3 100 200 1000 500; fi
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$build/bench/bench_inputlatency" "$@"
