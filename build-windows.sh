#!/bin/sh
# Cross-builds the receiver for 64-bit Windows on Debian 12 and packs it:
#   <build>/Nolu/                 nolu.exe, nolu-device.exe and every DLL and
#                                 plugin they need on a clean Windows
#   <build>/nolu-<version>-setup.exe  the installer
# <build> is build/windows unless given. The Qt for Windows prefix comes from
# the archive in NOLU_QT_MINGW_ARCHIVE (default: ../shared/qt-mingw/ beside
# this tree) and is unpacked once into build/qt-mingw.
#
#   build-windows.sh [build folder] [--with-tests]
#
# --with-tests also builds the Windows test program that the test command
# runs under Wine, and copies it beside the installer.
set -eu
cd "$(dirname "$0")"
top=$PWD

build=build/windows
tests=OFF
for argument in "$@"; do
    case "$argument" in
    --with-tests) tests=ON ;;
    -*) echo "usage: $0 [build folder] [--with-tests]" >&2; exit 2 ;;
    *) build=$argument ;;
    esac
done
case "$build" in /*) ;; *) build="$top/$build" ;; esac

archive=${NOLU_QT_MINGW_ARCHIVE:-$top/../shared/qt-mingw/qt-6.4.2-mingw-w64-x86_64.tar.xz}
qt="$top/build/qt-mingw"
if [ ! -f "$qt/.unpacked" ] || [ "$archive" -nt "$qt/.unpacked" ]; then
    if [ ! -f "$archive" ]; then
        echo "No Qt for Windows archive at $archive (set NOLU_QT_MINGW_ARCHIVE)." >&2
        exit 3
    fi
    rm -rf "$qt"
    mkdir -p "$qt"
    tar xJf "$archive" -C "$qt"
    touch "$qt/.unpacked"
fi

launcher=""
if command -v ccache >/dev/null 2>&1; then
    # One cache for every tree of the machine: paths below it count as equal.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$top")}"
    launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# The host tools (moc, rcc, uic) are Debian's, of the same Qt version.
# shellcheck disable=SC2086
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-qt.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DNOLU_BUILD_TESTS=$tests -DNOLU_BUILD_BENCHMARKS=OFF $launcher >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log" >&2; exit 1; }
targets="nolu nolu-device"
[ "$tests" = ON ] && targets="$targets tst_windowsreceiver"
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

# The folder a user gets: the programs, the DLLs they import (found by
# reading their import tables, transitively), the platform plugin, the image
# readers the feeds' pictures need (GIF and JPEG; PNG is built into QtGui),
# the native widget style and the Schannel TLS back end.
folder="$build/Nolu"
rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/imageformats" "$folder/styles" "$folder/tls"
cp "$build/app/nolu.exe" "$build/tools/nolu-device.exe" "$folder/"
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/imageformats/qgif.dll" "$qt/plugins/imageformats/qjpeg.dll" "$folder/imageformats/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
cp "$qt/plugins/tls/qschannelbackend.dll" "$folder/tls/"
search="$qt/bin /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib"
copy_imports() {
    for dll in $(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
        [ -f "$folder/$dll" ] && continue
        for dir in $search; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$folder/"
                copy_imports "$folder/$dll"
                break
            fi
        done
        # Not found: a DLL of Windows itself.
    done
}
for binary in "$folder"/*.exe "$folder"/*/*.dll; do
    copy_imports "$binary"
done
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
           Qt6Network.dll; do
    if [ ! -f "$folder/$dll" ]; then
        echo "$dll is missing from $folder" >&2
        exit 1
    fi
done

# CMake wrote the installer script with the project's version in it.
version=$(sed -n 's/^!define VERSION "\(.*\)"$/\1/p' "$build/nolu.nsi")
setup="$build/nolu-$version-setup.exe"
makensis -V2 -NOCD -DSOURCE="$folder" -DOUTFILE="$setup" "$build/nolu.nsi"

# The test program runs from a copy of the folder, with the test library.
if [ "$tests" = ON ]; then
    rm -rf "$build/test"
    cp -r "$folder" "$build/test"
    cp "$build/tests/windows/programs/tst_windowsreceiver.exe" "$qt/bin/Qt6Test.dll" "$build/test/"
fi
echo "Windows receiver in $folder; installer $setup"
