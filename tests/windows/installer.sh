#!/bin/sh
# The installer under Wine, in the prefix that ../win32/wine.sh started.
#
#   installer.sh install <state folder> <setup.exe> <version>
#       silent install: the files, the shortcut and the uninstaller's entry,
#       which shows <version>
#   installer.sh uninstall <state folder>
#       silent uninstall: all of them gone, with the Run value naming this
#       copy; the user's settings kept, and removed when asked
#
# Prints one line per check and exits with the number of failures.
set -u
here=$(cd "$(dirname "$0")" && pwd)
command=$1
state=$2
wine="sh $here/../win32/wine.sh run $state"

drive="$state/prefix/drive_c"
folder="$drive/Program Files/Nolu"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Nolu.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nolu'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\Qel Software Development GmbH\Nolu'
installed='C:\Program Files\Nolu\nolu.exe'

failures=0
check() {
    if eval "$1"; then
        echo "ok   $2"
    else
        echo "FAIL $2"
        failures=$((failures + 1))
    fi
}
has_key() { $wine reg query "$1" >/dev/null 2>&1; }
value_of() { $wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_SZ *//p"; }

# The uninstaller copies itself away and returns at once; it is done when its
# entry and the folder are gone. Waits at most a minute.
wait_uninstalled() {
    tries=0
    while [ -e "$folder" ] || has_key "$uninstall_key"; do
        tries=$((tries + 1))
        [ "$tries" -gt 120 ] && return 1
        sleep 0.5
    done
}

case "$command" in
install)
    $wine "$3" /S
    status=$?
    check '[ $status -eq 0 ]' "the installer ends with status 0"
    for file in nolu.exe nolu-device.exe uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
                libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll platforms/qwindows.dll \
                imageformats/qgif.dll imageformats/qjpeg.dll; do
        check '[ -f "$folder/$file" ]' "installed: $file"
    done
    check '[ -f "$shortcut" ]' "the Start-menu entry for all users"
    check '[ "$(value_of "$uninstall_key" UninstallString)" = "\"C:\\Program Files\\Nolu\\uninstall.exe\"" ]' \
        "Add/Remove Programs names the quoted uninstaller"
    version=${4:-}
    check '[ -n "$version" ] && [ "$(value_of "$uninstall_key" DisplayVersion)" = "$version" ]' \
        "Add/Remove Programs shows version $version"
    ;;
uninstall)
    # Start at logon as the program writes it, and a setting of the user.
    $wine reg add "$run_key" /v Nolu /t REG_SZ /d "\"$installed\"" /f >/dev/null 2>&1
    $wine reg add "$settings_key" /v configured /t REG_SZ /d true /f >/dev/null 2>&1
    $wine "$folder/uninstall.exe" /S
    check wait_uninstalled "the silent uninstall removes the folder and its entry"
    check '[ ! -e "$shortcut" ]' "the Start-menu entry is gone"
    check '! $wine reg query "$run_key" /v Nolu >/dev/null 2>&1' "the Run value is gone"
    check '[ "$(value_of "$settings_key" configured)" = true ]' "the user's settings stay"

    # Asked to, the uninstaller removes the settings too.
    $wine "$3" /S
    $wine "$folder/uninstall.exe" /S /REMOVESETTINGS
    check wait_uninstalled "the second uninstall removes the folder and its entry"
    check '! has_key "$settings_key"' "/REMOVESETTINGS removes the user's settings"
    ;;
*)
    echo "usage: $0 install <state folder> <setup.exe> <version> | uninstall <state folder> <setup.exe>" >&2
    exit 2
    ;;
esac
exit $failures
