# Installing like a desktop program: the executable, its desktop entry and AppStream metadata
# under one reverse-DNS id, its man page, and the copyright and changelog that a .deb carries.
# scripts/package.sh turns such an installation into the .deb.
set(KVARNEL_SCREENSHOT_URL "${KVARNEL_HOMEPAGE}/docs/kvarnel.png")
set(KVARNEL_MAINTAINER "Kvarnel developers <developers@kvarnel.org>")

include(GNUInstallDirs)

set(KVARNEL_DESKTOP_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.desktop)
set(KVARNEL_METAINFO_FILE ${CMAKE_BINARY_DIR}/data/${KVARNEL_APP_ID}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.desktop.in ${KVARNEL_DESKTOP_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.metainfo.xml.in ${KVARNEL_METAINFO_FILE} @ONLY)

# The changelog dates its entry the way Debian does: "Fri, 18 Dec 2026 00:00:00 +0000".
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" date_ok "${KVARNEL_RELEASE_DATE}")
if(NOT date_ok)
    message(FATAL_ERROR "KVARNEL_RELEASE_DATE must be YYYY-MM-DD, not ${KVARNEL_RELEASE_DATE}")
endif()
set(day_text ${CMAKE_MATCH_3})
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "${CMAKE_MATCH_2}")
math(EXPR day "${CMAKE_MATCH_3}")
math(EXPR month_index "${month} - 1")
# Sakamoto's day of the week, 0 for Sunday.
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET month_offsets ${month_index} offset)
set(y ${year})
if(month LESS 3)
    math(EXPR y "${year} - 1")
endif()
math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET weekday_names ${weekday} weekday_name)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET month_names ${month_index} month_name)
set(KVARNEL_RELEASE_DATE_RFC2822 "${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000")

# The copyright file in Debian's machine-readable format, from the licence itself.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n+Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is no longer the MIT licence with one copyright line")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" licence_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
set(KVARNEL_COPYRIGHT_FILE ${CMAKE_BINARY_DIR}/data/copyright)
file(WRITE ${KVARNEL_COPYRIGHT_FILE}.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${KVARNEL_MAINTAINER}
Source: ${KVARNEL_HOMEPAGE}

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
${licence_text}
")
# Rewritten only when it changes, so a reconfigure rebuilds nothing.
file(COPY_FILE ${KVARNEL_COPYRIGHT_FILE}.new ${KVARNEL_COPYRIGHT_FILE} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

configure_file(${CMAKE_SOURCE_DIR}/data/package/changelog.in ${CMAKE_BINARY_DIR}/data/changelog
               @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/kvarnel.1.in ${CMAKE_BINARY_DIR}/data/kvarnel.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/package/control.in ${CMAKE_BINARY_DIR}/data/control
               @ONLY)

# No name or time in the gzip header, so the same text always compresses to the same bytes.
find_program(GZIP gzip REQUIRED)
foreach(page changelog kvarnel.1)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/data/${page}.gz
        COMMAND ${GZIP} -9nkf ${CMAKE_BINARY_DIR}/data/${page}
        DEPENDS ${CMAKE_BINARY_DIR}/data/${page}
        VERBATIM)
endforeach()
add_custom_target(kvarnel_docs ALL
    DEPENDS ${CMAKE_BINARY_DIR}/data/changelog.gz ${CMAKE_BINARY_DIR}/data/kvarnel.1.gz)

install(TARGETS kvarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KVARNEL_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVARNEL_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/data/kvarnel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KVARNEL_COPYRIGHT_FILE} ${CMAKE_BINARY_DIR}/data/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
