# The flags Debian builds its packages with, each only where the compiler takes it for its
# target: GCC on arm64, for one, rejects -fcf-protection. Sanitizer builds go without them:
# fortified calls hide overflows from AddressSanitizer.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT KVARNEL_SANITIZE)
    foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "KVARNEL_HAS${flag}" result)
        check_cxx_compiler_flag(${flag} ${result})
        if(${result})
            add_compile_options(${flag})
        endif()
    endforeach()

    # A packager's flags (dpkg-buildflags) may fortify already, at a level of their choosing;
    # otherwise undefine first, for toolchains that define it themselves.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE")
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    endif()

    check_linker_flag(CXX "LINKER:-z,relro,-z,now" KVARNEL_HAS_RELRO_NOW)
    if(KVARNEL_HAS_RELRO_NOW)
        add_link_options(LINKER:-z,relro,-z,now)
    endif()
endif()
