# The one place where tests are registered with CTest. Every test carries one label, for what it
# needs to run, so that a run can choose by need:
#   unit     no display server at all: the brush, the platform code, the harness's plumbing
#   window   the real window on Qt's offscreen platform
#   e2e      the real program on a bare X server or a headless sway
#   desktop  the real program under a desktop's own manager or compositor: openbox, mutter, KWin
#   package  the installed files and the Debian packages, and a user's first build
#   bench    the benchmark's harness

# Registers the test `name`, running COMMAND, with its LABEL, the ENVIRONMENT it needs and any
# other ctest PROPERTIES.
function(kvarnel_register_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL" "COMMAND;ENVIRONMENT;PROPERTIES")
    set(labels unit window e2e desktop package bench)
    if(NOT arg_LABEL IN_LIST labels)
        message(FATAL_ERROR "test ${name}: LABEL must be one of ${labels}")
    endif()
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS ${arg_LABEL} ${arg_PROPERTIES})
    # What the servers and programs under test keep for a user (Mesa's shader cache, a
    # desktop's settings) lands in the build tree, so that a test run leaves the user's home as
    # it was. The package builds keep their chroot tarballs in the user's cache, as they say.
    if(NOT arg_LABEL STREQUAL "package")
        set(home ${CMAKE_BINARY_DIR}/test-home)
        list(PREPEND arg_ENVIRONMENT XDG_CACHE_HOME=${home}/cache XDG_CONFIG_HOME=${home}/config
             XDG_DATA_HOME=${home}/data XDG_STATE_HOME=${home}/state)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()

# Builds one test executable and registers it. QT marks a Qt Test program, which runs on the
# offscreen platform; the rest are GoogleTest programs, with the suite's main (which fails a run
# that matched no test) unless OWN_MAIN says they bring one. UNREGISTERED builds one that is
# registered apart, once for each of its runs, or not at all.
function(kvarnel_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "QT;UNREGISTERED;OWN_MAIN" "LABEL"
                          "SOURCES;LIBRARIES;ENVIRONMENT;PROPERTIES")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    if(arg_QT)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE Qt6::Test)
        list(APPEND arg_ENVIRONMENT QT_QPA_PLATFORM=offscreen)
        set(command ${name})
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest)
        if(NOT arg_OWN_MAIN)
            target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/TestMain.cpp)
        endif()
        set(command ${name} --gtest_brief=1)
    endif()
    kvarnel_warnings(${name})
    if(NOT arg_UNREGISTERED)
        kvarnel_register_test(${name} LABEL ${arg_LABEL} COMMAND ${command}
                              ENVIRONMENT ${arg_ENVIRONMENT} PROPERTIES ${arg_PROPERTIES})
    endif()
endfunction()
