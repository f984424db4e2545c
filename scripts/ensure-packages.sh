#!/bin/sh
# Installs whatever Debian packages from scripts/packages.txt are missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
missing=""
for package in $(grep -v '^#' "$here/packages.txt"); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
# xrdp is tested with servers the tests start themselves: no install step may
# start it, and it is left disabled afterwards.
guard=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod 755 /usr/sbin/policy-rc.d
    guard=/usr/sbin/policy-rc.d
fi
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing || status=$?
[ -n "$guard" ] && $sudo rm -f "$guard"
if command -v systemctl >/dev/null && [ -e /lib/systemd/system/xrdp.service ]; then
    $sudo systemctl disable xrdp.service xrdp-sesman.service >/dev/null 2>&1 || true
fi
exit "${status:-0}"
