option(KVARNEL_WERROR "Treat compiler warnings as errors" OFF)

# The one place where the project's warning flags are set.
function(kvarnel_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor
        -Woverloaded-virtual -Wconversion -Wsign-conversion
        $<$<BOOL:${KVARNEL_WERROR}>:-Werror>)
    # moc's generated code is not ours to keep warning-free.
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
        set_source_files_properties(
            ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
            PROPERTIES COMPILE_OPTIONS "-w")
    endif()
endfunction()
