#!/bin/sh
# Installs whatever Debian packages of the named lists are missing:
#   build  scripts/packages-build.txt, what building and starting need
#   test   scripts/packages.txt, what only the tests need
# No install starts a service: a policy-rc.d forbids starts while apt runs,
# and the RDP server the tests bring stays disabled: no test relies on a
# system-wide one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# The root of the system the packages go into; other than "/" only when
# this script is tested.
root=${NOLU_SYSTEM_ROOT:-}
policy="$root/usr/sbin/policy-rc.d"

[ $# -gt 0 ] || { echo "usage: $0 build|test..." >&2; exit 2; }
lists=""
for name in "$@"; do
    case "$name" in
        build) lists="$lists packages-build.txt" ;;
        test) lists="$lists packages.txt" ;;
        *) echo "$0: no package list '$name'" >&2; exit 2 ;;
    esac
done
packages=$(cd "$here" && grep -hv '^#' $lists | sort -u)

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

# An administrator's own policy stays as it is, and rules.
if [ ! -e "$policy" ]; then
    $sudo sh -c "printf '#!/bin/sh\n# No service starts while Nolu installs its packages.\nexit 101\n' > '$policy' && chmod 755 '$policy'"
    trap '$sudo rm -f "$policy"' EXIT
    trap 'exit 130' INT TERM HUP
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing

# Installing xrdp or firewalld enables their units for the next boot;
# nothing of the project listens on the network, or filters it, unless a
# test starts it in its own namespace.
case " $missing " in
    *" xrdp "*)
        if command -v systemctl >/dev/null 2>&1; then
            $sudo systemctl disable xrdp.service xrdp-sesman.service >/dev/null 2>&1 || true
        fi ;;
esac
case " $missing " in
    *" firewalld "*)
        if command -v systemctl >/dev/null 2>&1; then
            $sudo systemctl disable firewalld.service >/dev/null 2>&1 || true
        fi ;;
esac
