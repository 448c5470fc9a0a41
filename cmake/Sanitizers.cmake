option(KVARNEL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KVARNEL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(KVARNEL_SANITIZE)
    # No recovery: the first report fails the test that caused it.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(KVARNEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KVARNEL_FUZZ needs clang for libFuzzer")
    endif()
    # Coverage for the fuzzer's guidance in all of the project's code.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
