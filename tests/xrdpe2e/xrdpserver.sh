#!/bin/sh
# Starts and stops a private xrdp server for the end-to-end test:
#   xrdpserver.sh up DIR PORT CHANNELS SESSION_SCRIPT
#   xrdpserver.sh xrdp DIR PORT CHANNELS
#   xrdpserver.sh down DIR
# "up" makes a throw-away local user with a password, copies of xrdp's and
# sesman's configuration in DIR that listen on 127.0.0.1 only with a display
# offset of their own, REVERAV under [Channels] when CHANNELS is "on", and
# SESSION_SCRIPT as the session's window manager script; it starts sesman and
# xrdp in the foreground as children of a keeper whose pid it writes to DIR.
# "xrdp" starts xrdp again with or without the [Channels] entry, leaving
# sesman and the session running. "down" ends what "up" started, by the pids it wrote, and removes the user
# and the socket folders it made. Both print what they do; needs root.
set -eu
action=$1
dir=$2

log() { echo "xrdpserver: $*"; }

stopPid() {
    kill "$1" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
}

down() {
    # The session first, then sesman's children that wait on it, then the
    # servers: each of them tidies its sockets as it ends.
    if [ -s "$dir/user" ]; then
        user=$(cat "$dir/user")
        # Only the session's processes run as this user, made for the test.
        pkill -TERM -u "$user" 2>/dev/null || true
        for _ in $(seq 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
        pkill -KILL -u "$user" 2>/dev/null || true
    fi
    for name in sesman xrdp; do
        if [ -s "$dir/$name.pid" ]; then
            pid=$(cat "$dir/$name.pid")
            for child in $(pgrep -P "$pid"); do stopPid "$child"; done
            stopPid "$pid"
            rm -f "$dir/$name.pid"
        fi
    done
    if [ -s "$dir/user" ]; then
        userdel -r "$user" 2>/dev/null || userdel "$user" 2>/dev/null || true
        rm -f "$dir/user"
        log "user $user removed"
    fi
    # The socket folders, as the machine had them before (a missing one goes).
    if [ -s "$dir/madefolders" ]; then
        for folder in $(sort -r "$dir/madefolders"); do
            rm -rf "$folder"
        done
        rm -f "$dir/madefolders"
    fi
}

startXrdp() {
    port=$1
    channels=$2
    sed -e "s|^port=3389|port=tcp://127.0.0.1:$port|" \
        -e "s|^autorun=.*|autorun=Xorg|" \
        -e "s|^fork=true|fork=false|" \
        -e "s|^LogFile=xrdp.log|LogFile=$dir/xrdp.log|" \
        -e "s|^EnableSyslog=true|EnableSyslog=false|" \
        /etc/xrdp/xrdp.ini >"$dir/xrdp.ini"
    if [ "$channels" = on ]; then
        sed -i "s|^\[Channels\]|[Channels]\nREVERAV=true\nOTHER=true|" "$dir/xrdp.ini"
    fi
    xrdp --nodaemon --config "$dir/xrdp.ini" >>"$dir/xrdp.out" 2>&1 &
    echo $! >"$dir/xrdp.pid"
}

if [ "$action" = down ]; then
    down
    exit 0
fi
if [ "$action" = xrdp ]; then
    stopPid "$(cat "$dir/xrdp.pid")"
    startXrdp "$3" "$4"
    log "xrdp $(cat "$dir/xrdp.pid") with REVERAV $4"
    exit 0
fi

port=$3
channels=$4
script=$5
offset=$((port % 1000 + 100))

for folder in /run/xrdp /run/xrdp/sockdir; do
    if [ ! -e "$folder" ]; then
        echo "$folder" >>"$dir/madefolders"
    fi
done
mkdir -p /run/xrdp/sockdir
chmod 3777 /run/xrdp/sockdir

user=nolue2e$$
echo "$user" >"$dir/user"
useradd --create-home --shell /bin/sh "$user"
echo "$user:Pw-$$-e2e" | chpasswd
echo "Pw-$$-e2e" >"$dir/password"
log "user $user"

sed -e "s|^ListenAddress=.*|ListenAddress=127.0.0.1|" \
    -e "s|^EnableUserWindowManager=.*|EnableUserWindowManager=false|" \
    -e "s|^DefaultWindowManager=.*|DefaultWindowManager=$script|" \
    -e "s|^X11DisplayOffset=.*|X11DisplayOffset=$offset|" \
    -e "s|^LogFile=xrdp-sesman.log|LogFile=$dir/sesman.log|" \
    -e "s|^EnableSyslog=true|EnableSyslog=false|" \
    /etc/xrdp/sesman.ini >"$dir/sesman.ini"

xrdp-sesman --nodaemon --config "$dir/sesman.ini" >"$dir/sesman.out" 2>&1 &
echo $! >"$dir/sesman.pid"
startXrdp "$port" "$channels"
log "sesman $(cat "$dir/sesman.pid"), xrdp $(cat "$dir/xrdp.pid") on 127.0.0.1:$port, displays from $offset"
