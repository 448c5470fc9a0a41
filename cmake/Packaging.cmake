# Installing like a desktop program: the executable, its desktop entry and its AppStream
# metadata, all under one reverse-DNS id, and a .deb built by CPack.
set(KVARNEL_SCREENSHOT_URL "${KVARNEL_HOMEPAGE}/docs/kvarnel.png")

include(GNUInstallDirs)

set(KVARNEL_DESKTOP_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.desktop)
set(KVARNEL_METAINFO_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.desktop.in ${KVARNEL_DESKTOP_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.metainfo.xml.in ${KVARNEL_METAINFO_FILE} @ONLY)

install(TARGETS kvarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KVARNEL_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVARNEL_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvarnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kvarnel developers")
set(CPACK_PACKAGE_CONTACT "Kvarnel developers <developers@kvarnel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "paint trails of many-coloured rings with the mouse")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kvarnel opens one window. While the left mouse button is held, every pointer move\n"
    "paints a ring centred on the pointer, in a colour drawn from the 16-colour PC palette.\n"
    "The colours come in the same order in every run, and nothing is saved.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KVARNEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
include(CPack)
