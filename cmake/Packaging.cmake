# What every prefix gets: the executable, its desktop entry, AppStream metadata and icon under
# one reverse-DNS id, and its man page. Compressing and the package's own documents are left to
# whoever packages it (debian/ for Debian).
include(GNUInstallDirs)

set(KVARNEL_DESKTOP_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.desktop)
set(KVARNEL_METAINFO_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.metainfo.xml)
set(KVARNEL_MAN_PAGE ${CMAKE_BINARY_DIR}/data/kvarnel.1)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.desktop.in ${KVARNEL_DESKTOP_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.metainfo.xml.in ${KVARNEL_METAINFO_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.1.in ${KVARNEL_MAN_PAGE} @ONLY)

install(TARGETS kvarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KVARNEL_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVARNEL_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KVARNEL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The icon theme's name for the icon is the id, as the desktop entry's Icon= gives it. The
# scalable icon serves every size but the smallest, where it blurs into one smudge: those have
# PNGs drawn pixel by pixel.
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/kvarnel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KVARNEL_APP_ID}.svg)
foreach(size 16 22 24 32)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/kvarnel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${KVARNEL_APP_ID}.png)
endforeach()
