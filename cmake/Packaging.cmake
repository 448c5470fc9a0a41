# What every prefix gets: the executable, its desktop entry and AppStream metadata under one
# reverse-DNS id, and its man page. Compressing and the package's own documents are left to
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
