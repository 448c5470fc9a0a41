option(KVARNEL_REPRODUCIBLE "Keep the build's own paths out of what it builds" OFF)

# Two checkouts in different places must build the same bytes: no source or build path may
# reach the objects, through __FILE__ or debug information.
if(KVARNEL_REPRODUCIBLE)
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-ffile-prefix-map=/a=/b KVARNEL_HAS_FILE_PREFIX_MAP)
    if(KVARNEL_HAS_FILE_PREFIX_MAP)
        add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                            -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
    endif()
endif()
