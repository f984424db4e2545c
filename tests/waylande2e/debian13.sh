#!/bin/sh
# Runs a program built on Debian 12, unchanged, inside a Debian 13 root,
# whose desktop portal keeps grants (remote desktop interface version 2):
#   debian13.sh <cache folder> <shared folder> <program> [arguments...]
# The root is made once, with debootstrap, in <cache folder>/root, and kept
# for later runs; its packages are installed again only when their list
# here changes. The program sees the root's packages, the host's /dev and
# the shared folder (the build tree) at the same path as outside. A mount
# namespace of its own holds every mount of a run, and a PID namespace every
# process, so both end with the run, also when it fails or is killed. Needs
# root; exits 77 (skipped) with one line where it cannot run: not root, no
# debootstrap, no namespaces, no Debian mirror.
set -eu

[ $# -ge 3 ] || { echo "usage: $0 <cache folder> <shared folder> <program> [arguments...]" >&2; exit 2; }
cache=$(realpath -m "$1")
shared=$(realpath "$2")
shift 2
root=$cache/root
mirror=${NOLU_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the Wayland test and the receiver use: the desktops, GNOME's and
# KDE's (KWin's input-server and screen-cast plugins are in kwin-common,
# which nothing pulls in), the portal with each one's back end, the
# accessibility bus that answers the dialog, the client that reports input,
# libei, which the receiver loads where it is present, and libeis, the
# server side its unit test talks to, and the Qt and X libraries the
# Debian 12 programs link to (Debian 13's libqt6core6t64 provides their
# libqt6core6).
packages="mutter xdg-desktop-portal xdg-desktop-portal-gnome at-spi2-core dbus-daemon dbus-session-bus-common wev \
          kwin-wayland kwin-common xdg-desktop-portal-kde \
          libei1 libeis1 \
          qt6-wayland libqt6core6t64 libqt6dbus6 libqt6gui6 libqt6network6 libqt6widgets6 libqt6test6 libqt6svg6 \
          qt6-svg-plugins libxss1 libxtst6 libxi6"

skip() {
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "a Debian 13 root needs root (as in CI)"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is not installed"
unshare --mount --pid --fork true 2>/dev/null || skip "no mount and PID namespaces here (a container?)"

# Mounts what programs in the root expect, runs the rest of the arguments
# chrooted there, and unmounts. The mounts live in the namespace of the
# "unshare" that calls it, and go with it whatever happens.
inside() {
    target=$1
    shift
    # shellcheck disable=SC2016 # the inner shell expands them
    unshare --mount --pid --fork --propagation private sh -eu -c '
        root=$1 shared=$2
        shift 2
        trap "umount -R \"\$root/proc\" \"\$root/dev\" \"\$root/sys\" \"\$root/tmp\" \"\$root/run\" \"\$root\$shared\" 2>/dev/null || :" EXIT
        mount -t proc proc "$root/proc"
        mount --bind /dev "$root/dev"
        # Wayland clients hand their buffers over as shared memory.
        mount -t tmpfs -o mode=1777,size=256m shm "$root/dev/shm"
        mount --bind -o ro /sys "$root/sys"
        mount -t tmpfs -o mode=1777 tmp "$root/tmp"
        mount -t tmpfs -o mode=755 run "$root/run"
        mkdir -p "$root$shared"
        mount --bind "$shared" "$root$shared"
        chroot "$root" "$@"
    ' sh "$target" "$shared" "$@"
}

reachable() {
    # A mirror that cannot be reached is the machine's limit, not a fault.
    wget -q -T 15 -t 1 -O /dev/null "$mirror/dists/trixie/Release" \
        || skip "no Debian mirror at $mirror to make a Debian 13 root"
}

# The root appears only once debootstrap has finished; a run cut short
# before starts over.
if [ ! -d "$root" ]; then
    reachable
    echo "Making a Debian 13 root in $root (once; later runs reuse it)"
    partial=$cache/partial
    rm -rf "$partial" "$cache/packages"
    mkdir -p "$partial"
    if ! timeout 900 debootstrap --variant=minbase trixie "$partial" "$mirror" > "$cache/debootstrap.log" 2>&1; then
        tail -n 20 "$cache/debootstrap.log" >&2
        exit 1
    fi
    # No package starts a service in the root.
    printf '#!/bin/sh\nexit 101\n' > "$partial/usr/sbin/policy-rc.d"
    chmod 755 "$partial/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$partial/etc/resolv.conf"
    mv "$partial" "$root"
fi
# The packages, whenever the list differs from the one last installed.
if [ "$(cat "$cache/packages" 2>/dev/null)" != "$packages" ]; then
    reachable
    echo "Installing the Debian 13 root's packages"
    # An install cut short (a timeout on a busy machine) is finished first.
    if ! inside "$root" timeout 900 sh -c "DEBIAN_FRONTEND=noninteractive dpkg --configure -a && apt-get update -qq \
            && DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends $packages && dbus-uuidgen --ensure=/etc/machine-id" \
            > "$cache/packages.log" 2>&1; then
        tail -n 20 "$cache/packages.log" >&2
        exit 1
    fi
    echo "$packages" > "$cache/packages"
fi

inside "$root" "$@"
