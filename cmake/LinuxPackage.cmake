# Installs the receiver the way Linux desktops expect an application: program
# files, menu entry, themed icons, AppStream metadata, manual pages and the
# firewall profiles for its port; CPack turns the same rules into a .deb.
include(GNUInstallDirs)

# The one application id of the desktop entry, the icons and the metainfo.
set(NOLU_APP_ID app.nolu.Receiver)
set(dist ${CMAKE_SOURCE_DIR}/dist/linux)
# The files that name the version get it from project(VERSION).
set(configured ${CMAKE_BINARY_DIR}/dist)
foreach(template nolu.1 nolu-device.1 changelog ${NOLU_APP_ID}.metainfo.xml)
    configure_file(${dist}/${template}.in ${configured}/${template} @ONLY)
endforeach()

install(TARGETS nolu nolu-device RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${dist}/${NOLU_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${configured}/${NOLU_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 256)
    install(FILES ${CMAKE_SOURCE_DIR}/Resources/icon3_${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${NOLU_APP_ID}.png)
endforeach()
install(FILES ${dist}/${NOLU_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian wants manual pages and the changelog compressed, and reproducibly
# so: no name or time stamp in the gzip header (-n).
set(compressed ${CMAKE_BINARY_DIR}/dist)
set(compressed_files)
foreach(source nolu.1 nolu-device.1 changelog)
    add_custom_command(OUTPUT ${compressed}/${source}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed}
        COMMAND gzip -9nc ${configured}/${source} > ${compressed}/${source}.gz
        DEPENDS ${configured}/${source}
        VERBATIM)
    list(APPEND compressed_files ${compressed}/${source}.gz)
endforeach()
add_custom_target(nolu_dist_files ALL DEPENDS ${compressed_files})
install(FILES ${compressed}/nolu.1.gz ${compressed}/nolu-device.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian names the folder after the package.
install(FILES ${compressed}/changelog.gz ${dist}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nolu)

# firewalld reads the services of packages from /usr/lib/firewalld/services
# and ufw its profiles from /etc/ufw/applications.d only: the latter is an
# absolute path, so that the profile lands there from any prefix.
install(FILES ${dist}/firewalld/nolu.xml DESTINATION lib/firewalld/services)
install(FILES ${dist}/ufw/nolu DESTINATION /etc/ufw/applications.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Qel Software Development GmbH")
set(CPACK_PACKAGE_CONTACT "Qel Software Development GmbH <support@nolu.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "use a phone as this computer's mouse and keyboard")
# The summary above becomes the synopsis line; CPack indents this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Nolu turns a phone into the mouse, keyboard and touch pad of this computer.
The Nolu app on the phone sends its input over the local network to this
receiver, a tray application, which lists the phones it hears and lets each
one drive the desktop once paired.

Phones reach the receiver on UDP port 12455; the package brings profiles for
firewalld and ufw to open it.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://nolu.app/)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The dependencies are read off the binaries by dpkg-shlibdeps, so they
# follow whatever the build links. Qt's Wayland platform plugin is loaded,
# not linked: without it a Wayland desktop runs the window on XWayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-wayland)
# Qt's own texts (standard buttons) in the user's language; the program's
# own translations are built in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_STRIP_FILES ON)
# The ufw profile lives in /etc: an administrator's edits must survive
# upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/dist/conffiles "/etc/ufw/applications.d/nolu\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/dist/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
