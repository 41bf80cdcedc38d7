# PCRE2 for the Windows build of the universal provider. Debian packages
# PCRE2 for Linux only, so the cross build compiles the sources of the same
# Debian package (the version the Linux build links, so that both match
# alike), which scripts/setup.sh unpacks into /usr/src/pcre2. The 8-bit
# library only, static, with Unicode (PCRE2_UTF) and without JIT, which the
# provider never asks for; its files keep their own warnings to themselves.
#
# pcre2_ucptables.c is no file of its own: pcre2_tables.c includes it.
#
# Defines the target pcre2_8_static.
set(PCRE2_SOURCE_DIR /usr/src/pcre2 CACHE PATH "PCRE2's sources (Debian's source package) for a cross build")
if(NOT EXISTS ${PCRE2_SOURCE_DIR}/src/pcre2.h.generic)
  message(FATAL_ERROR "No PCRE2 sources in ${PCRE2_SOURCE_DIR}: run scripts/setup.sh")
endif()

set(pcre2_src ${PCRE2_SOURCE_DIR}/src)
set(pcre2_gen ${CMAKE_CURRENT_BINARY_DIR}/pcre2)
# The files the sources expect to be made from their .generic and .dist
# forms, made in the build directory: the source tree stays as unpacked.
configure_file(${pcre2_src}/pcre2.h.generic ${pcre2_gen}/pcre2.h COPYONLY)
configure_file(${pcre2_src}/config.h.generic ${pcre2_gen}/config.h COPYONLY)
configure_file(${pcre2_src}/pcre2_chartables.c.dist ${pcre2_gen}/pcre2_chartables.c COPYONLY)

set(pcre2_files auto_possess compile config context convert dfa_match error extuni find_bracket jit_compile
    maketables match match_data newline ord2utf pattern_info script_run serialize string_utils study substitute
    substring tables ucd valid_utf xclass)
list(TRANSFORM pcre2_files PREPEND ${pcre2_src}/pcre2_)
list(TRANSFORM pcre2_files APPEND .c)
add_library(pcre2_8_static STATIC ${pcre2_files} ${pcre2_gen}/pcre2_chartables.c)
target_include_directories(pcre2_8_static BEFORE PRIVATE ${pcre2_gen} ${pcre2_src})
target_include_directories(pcre2_8_static SYSTEM INTERFACE ${pcre2_gen})
target_compile_definitions(pcre2_8_static PRIVATE HAVE_CONFIG_H SUPPORT_UNICODE HAVE_MEMMOVE HAVE_STDINT_H
                           HAVE_INTTYPES_H PUBLIC PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
target_compile_options(pcre2_8_static PRIVATE -w)
