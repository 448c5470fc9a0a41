# The flags Debian builds its packages with. Sanitizer builds go without them: fortified
# calls hide overflows from AddressSanitizer.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT KVARNEL_SANITIZE)
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro,-z,now)
endif()
