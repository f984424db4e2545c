#!/bin/sh
# Runs the Windows test programs under Wine (64-bit only). A test run shares
# one fresh prefix, one Xvfb and one wineserver, because starting Wine in a
# new prefix takes most of a minute and every later program then starts in
# a second or two.
#
#   wine.sh start <state folder>               fresh prefix, Xvfb, wineserver
#   wine.sh run <state folder> <program.exe> [arguments]
#   wine.sh run-long <state folder> <program.exe> [arguments]
#       the same from a copy in a folder whose path is over 255 characters
#   wine.sh run-layout <state folder> <layouts> <program.exe> [arguments]
#       the same on the display's keyboard layouts as setxkbmap takes them
#       ("fr", "ru"); the display has "us" again afterwards
#   wine.sh stop <state folder>
#
# The prefix, the home folder Wine sees and the logs stay in the state
# folder, so the real user's Wine set-up and files are never touched.
set -eu

command=$1
state=$2
shift 2

wine=${NOLU_WINE64:-/usr/lib/wine/wine64}
wineserver=${NOLU_WINESERVER:-/usr/lib/wine/wineserver}

export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine installers, no menu entries in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$state/home"
export XDG_CONFIG_HOME="$state/home/.config"
export XDG_DATA_HOME="$state/home/.local/share"

# A wineserver left alone ends this many seconds after its last program, so
# an interrupted run does not leave it, or the Xvfb tied to it, behind.
persist_seconds=300

stop() {
    "$wineserver" -k 2>/dev/null || true
    if [ -s "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid"
    fi
}

# Runs a program with its output in a file of the state folder, shown when it
# ends. Wine keeps an output it was given open for as long as any Wine
# process holds a handle to it, and a child a test killed while it started
# can keep its inherited handles in the wineserver well after the test
# ended: ctest would then wait for the test's output until its time-out.
run_program() {
    output=$(mktemp "$state/output.XXXXXX")
    status=0
    "$wine" "$@" </dev/null >"$output" 2>&1 || status=$?
    cat "$output"
    rm -f "$output"
    return $status
}

use_display() {
    if [ ! -s "$state/display" ]; then
        echo "no Wine display: the wine_start fixture did not run" >&2
        exit 1
    fi
    DISPLAY=:$(cat "$state/display")
    export DISPLAY
}

case "$command" in
start)
    mkdir -p "$state"
    stop
    rm -rf "$WINEPREFIX" "$state/home" "$state/display"
    mkdir -p "$HOME"

    # Xvfb writes its display number to fd 3 once it accepts clients.
    # -noreset: the keymap a program was started on (run-layout) stays when
    # the last client leaves the server.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    tries=0
    until [ -s "$state/display" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "Xvfb did not start:" >&2
            cat "$state/xvfb.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    use_display

    start_time=$(date +%s)
    if ! "$wine" wineboot -i >"$state/wineboot.log" 2>&1; then
        cat "$state/wineboot.log" >&2
        stop
        exit 1
    fi
    "$wineserver" -w
    "$wineserver" -p$persist_seconds </dev/null >/dev/null 2>&1
    # The first program of a server starts Wine's own background processes,
    # which live as long as the server and keep its output open; started
    # here, they hold a log file instead of a test's output, for which ctest
    # would wait.
    "$wine" cmd /c exit </dev/null >>"$state/wineboot.log" 2>&1
    # Xvfb goes when the wineserver goes, however that happens.
    setsid sh -c "\"$wineserver\" -w; kill $(cat "$state/xvfb.pid") 2>/dev/null" \
        </dev/null >/dev/null 2>&1 &
    echo "Wine prefix $WINEPREFIX ready on display $DISPLAY in $(( $(date +%s) - start_time )) s"
    ;;
run | run-long)
    use_display
    program=$1
    shift
    if [ "$command" = run-long ]; then
        folder="$state/long"
        while [ ${#folder} -le 260 ]; do
            folder="$folder/a-folder-name-of-forty-characters-length"
        done
        mkdir -p "$folder"
        cp "$program" "$folder/"
        program="$folder/$(basename "$program")"
    fi
    # The name Wine reports for the computer: the host name up to its first
    # dot, in capitals, at most 15 characters.
    NOLU_EXPECTED_COMPUTER_NAME=$(hostname | cut -d. -f1 | cut -c1-15 | tr '[:lower:]' '[:upper:]')
    export NOLU_EXPECTED_COMPUTER_NAME
    run_program "$program" "$@"
    ;;
run-layout)
    use_display
    layouts=$1
    program=$2
    shift 2
    setxkbmap -display "$DISPLAY" -layout "$layouts"
    status=0
    run_program "$program" "$@" || status=$?
    setxkbmap -display "$DISPLAY" -layout us
    exit $status
    ;;
stop)
    stop
    ;;
*)
    echo "usage: $0 start|run|run-long|run-layout|stop <state folder> [program.exe [arguments]]" >&2
    exit 2
    ;;
esac
