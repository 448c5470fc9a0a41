# The tools that groups of tests need beyond the build itself. Where one is missing, the tests
# that need it are left out, and the configure ends with one list of the groups left out and the
# Debian packages that bring them back. With KVARNEL_REQUIRE_TEST_TOOLS (the ci preset's, and
# anyone's who sets KVARNEL_REQUIRE_DESKTOPS) that list fails the configure instead, so that CI
# never loses a test in silence.

if(DEFINED ENV{KVARNEL_REQUIRE_DESKTOPS} AND NOT "$ENV{KVARNEL_REQUIRE_DESKTOPS}" STREQUAL "")
    set(require_default ON)
else()
    set(require_default OFF)
endif()
option(KVARNEL_REQUIRE_TEST_TOOLS "Fail the configure where a test's tool is missing"
       ${require_default})
unset(require_default)

# kvarnel_test_group(ID DESCRIPTION text [PROGRAMS VAR program package ...] [MISSING package ...])
# Finds each program into VAR and sets KVARNEL_TOOLS_<ID>: ON when all is there.
# MISSING names the packages of what the caller looked for itself and did not find.
function(kvarnel_test_group id)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "PROGRAMS;MISSING")
    set(missing ${arg_MISSING})
    list(LENGTH arg_PROGRAMS count)
    set(i 0)
    while(i LESS count)
        list(SUBLIST arg_PROGRAMS ${i} 3 triple)
        list(GET triple 0 variable)
        list(GET triple 1 program)
        list(GET triple 2 package)
        find_program(${variable} ${program})
        if(NOT ${variable})
            list(APPEND missing ${package})
        endif()
        math(EXPR i "${i} + 3")
    endwhile()
    if(missing)
        list(REMOVE_DUPLICATES missing)
        string(REPLACE ";" " " packages "${missing}")
        set_property(GLOBAL APPEND PROPERTY KVARNEL_TESTS_OFF "${arg_DESCRIPTION}: ${packages}")
        set_property(GLOBAL APPEND PROPERTY KVARNEL_TESTS_OFF_PACKAGES ${missing})
        set(found OFF)
    else()
        set(found ON)
    endif()
    # In the cache, so that the benchmarks' directory sees it as well as the tests'.
    set(KVARNEL_TOOLS_${id} ${found} CACHE INTERNAL "")
endfunction()

# A desktop's package that the build reads, without which its tests stay in and skip, saying
# so, as they do where the desktop itself is missing; where KVARNEL_REQUIRE_DESKTOPS says the
# desktops are installed, its absence fails the configure.
function(kvarnel_desktop_missing description package)
    set_property(GLOBAL APPEND PROPERTY KVARNEL_TESTS_SKIPPING "${description}: ${package}")
    set_property(GLOBAL APPEND PROPERTY KVARNEL_TESTS_OFF_PACKAGES ${package})
endfunction()

# The one summary, at the end of the configure.
function(kvarnel_test_tools_summary)
    get_property(left_out GLOBAL PROPERTY KVARNEL_TESTS_OFF)
    get_property(skipping GLOBAL PROPERTY KVARNEL_TESTS_SKIPPING)
    if(NOT left_out AND NOT skipping)
        message(STATUS "Tests: every group is in")
        return()
    endif()
    get_property(packages GLOBAL PROPERTY KVARNEL_TESTS_OFF_PACKAGES)
    list(REMOVE_DUPLICATES packages)
    list(SORT packages)
    string(REPLACE ";" " " packages "${packages}")
    set(text "")
    foreach(line ${left_out})
        string(APPEND text "  ${line}\n")
    endforeach()
    foreach(line ${skipping})
        string(APPEND text "  ${line}\n")
    endforeach()
    if((KVARNEL_REQUIRE_TEST_TOOLS AND left_out)
       OR (skipping AND DEFINED ENV{KVARNEL_REQUIRE_DESKTOPS}
           AND NOT "$ENV{KVARNEL_REQUIRE_DESKTOPS}" STREQUAL ""))
        message(FATAL_ERROR "Tests that KVARNEL_REQUIRE_TEST_TOOLS or KVARNEL_REQUIRE_DESKTOPS require lack "
                            "their tools; "
                            "each group, and the Debian packages it needs:\n${text}"
                            "apt-get install ${packages}")
    endif()
    message(STATUS "Tests left out, each group with the Debian packages that bring it back:\n"
                   "${text}  (apt-get install ${packages})")
endfunction()
