#!/bin/sh
# Installs whatever Debian packages from scripts/packages.txt are missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# A line may name a package and then "no-recommends": that one comes without
# the packages it merely recommends.
missing=""
bare=""
while read -r package option; do
    case "$package" in ''|'#'*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        if [ "$option" = "no-recommends" ]; then
            bare="$bare $package"
        else
            missing="$missing $package"
        fi
    fi
done < "$here/packages.txt"
[ -z "$missing$bare" ] && exit 0

echo "Installing:$missing$bare"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
$sudo apt-get update -qq
[ -n "$missing" ] && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
[ -n "$bare" ] && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $bare
exit 0
