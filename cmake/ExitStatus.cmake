# data/exit-status.txt is the one list of the ways the program ends and their statuses. It
# becomes the man page's EXIT STATUS section and, for the program and its end-to-end tests,
# ExitStatus.h.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/exit-status.txt exit_status_rows REGEX "^[^#]")
set(KVARNEL_EXIT_STATUS_MAN "")
set(exit_status_header "#pragma once\n\n// Made by CMake from data/exit-status.txt.\nnamespace exitStatus {\n")
set(exit_statuses "")
foreach(row IN LISTS exit_status_rows)
    if(NOT row MATCHES "^([a-zA-Z]+) \\| ([0-9]+) \\| (.+)$")
        message(FATAL_ERROR "data/exit-status.txt: not name | status | text: ${row}")
    endif()
    string(APPEND exit_status_header "inline constexpr int ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
    list(APPEND exit_statuses ${CMAKE_MATCH_2})
    # Each way on a line of its own under its status.
    if(DEFINED exit_status_text_${CMAKE_MATCH_2})
        string(APPEND exit_status_text_${CMAKE_MATCH_2} ".br\n")
    endif()
    string(APPEND exit_status_text_${CMAKE_MATCH_2} "${CMAKE_MATCH_3}\n")
endforeach()
string(APPEND exit_status_header "} // namespace exitStatus\n")

# One tagged paragraph for each status, its ways in the table's order.
list(REMOVE_DUPLICATES exit_statuses)
list(SORT exit_statuses COMPARE NATURAL)
foreach(status IN LISTS exit_statuses)
    string(APPEND KVARNEL_EXIT_STATUS_MAN ".TP\n.B ${status}\n${exit_status_text_${status}}")
endforeach()
string(REGEX REPLACE "\n$" "" KVARNEL_EXIT_STATUS_MAN "${KVARNEL_EXIT_STATUS_MAN}")

set(KVARNEL_EXIT_STATUS_DIR ${CMAKE_BINARY_DIR}/exit-status)
file(CONFIGURE OUTPUT ${KVARNEL_EXIT_STATUS_DIR}/ExitStatus.h CONTENT "${exit_status_header}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/data/exit-status.txt)
