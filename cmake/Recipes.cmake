# The build's shared recipes: how a target links the agent core, and how a
# test that starts the built programs is declared. Every CMakeLists.txt uses
# these instead of spelling the steps itself.

# link_whole_archive(<target> <library>...)
#
# Links every object of the libraries into target, so that objects that only
# register themselves from static constructors (nothing references them) are
# kept. The libraries are named dependents first: each is linked whole once,
# also where it comes in as a dependency of another.
function(link_whole_archive target)
  list(GET ARGN 0 top)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${top}>")
  foreach(library ${ARGN})
    # The others are linked by name too: they need not be dependencies of the
    # first.
    if(NOT library STREQUAL top)
      target_link_libraries(${target} PRIVATE ${library})
    endif()
    set_property(TARGET ${target} PROPERTY LINK_LIBRARY_OVERRIDE_${library} WHOLE_ARCHIVE)
  endforeach()
endfunction()

# The agent core as provagent links it, dependents first. Its configuration
# parsers, query classes and task handlers register themselves from static
# objects: a binary linked without them builds and runs, and silently ignores
# every configuration element they read. Later folders whose objects register
# the same way are added here when they exist.
if(WIN32)
  # The Windows query classes (windows/) come first.
  set(AGENT_CORE_LIBRARIES event_log windows_wmi win_availability perfmon availability script cim rollup
      log_monitor snmp_query provider_server results agent)
else()
  set(AGENT_CORE_LIBRARIES availability script cim rollup log_monitor snmp_query provider_server results agent)
endif()

# link_agent_core(<target>): every program, test and benchmark that links the
# agent links it through this.
function(link_agent_core target)
  link_whole_archive(${target} ${AGENT_CORE_LIBRARIES})
endfunction()

# The programs that run on production hosts all day (provagent, svrmon,
# diskwatch, cmdexec) are linked lean in optimised builds on UNIX: libstdc++
# goes into the program and unused sections are dropped. The shared libstdc++
# costs each process about 1.4 MB resident (its symbol tables, relocations
# and the libm it loads) where a program uses a few hundred kB of it, and
# three collectors run at once. libgcc_s stays shared: glibc unwinds exiting
# and cancelled threads (pthread_exit, pthread_cancel) with it, and a second,
# static unwinder in the program aborts there. Debug builds keep the shared
# runtime for debuggers, sanitizer builds for the sanitizers' own runtime.
# The Windows build links everything statically already
# (mingw-w64-x86_64.cmake). Libraries a program loads with dlopen bring
# their own libstdc++: they speak C across the boundary.
if(NOT WIN32 AND NOT SANITIZE AND NOT TSAN)
  set(LEAN_PROGRAM_CONDITION "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${LEAN_PROGRAM_CONDITION}:-ffunction-sections;-fdata-sections>")
endif()

# lean_program(<target>): links a production program as above.
function(lean_program target)
  if(LEAN_PROGRAM_CONDITION)
    target_link_options(${target} PRIVATE
      "$<${LEAN_PROGRAM_CONDITION}:-static-libstdc++;-Wl,--gc-sections>")
  endif()
endfunction()

# add_program_test(<name> <source>... [LIBRARIES <library>...]
#                  [PROGRAMS <program>|<MACRO>=<program>...] [DEFINITIONS <definition>...]
#                  [DISCOVERY_TIMEOUT <seconds>] [TEST_PREFIX <prefix>]
#                  [PROPERTIES <property> <value>...])
#
# A GoogleTest program whose tests start built programs. Each program's path
# is given to the sources as a string macro (the target's name in upper case
# unless MACRO= names it) and the test is built after the program.
#
# Each of its tests may run TEST_TIME_LIMIT seconds: a hung one ends in
# minutes. Tests that start no programs have the limit ctest is given
# (scripts/test.sh). Builds under valgrind or ThreadSanitizer raise both.
set(TEST_TIME_LIMIT 240 CACHE STRING "Seconds a test that starts programs may run")
function(add_program_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DISCOVERY_TIMEOUT;TEST_PREFIX" "LIBRARIES;PROGRAMS;DEFINITIONS;PROPERTIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  foreach(program ${arg_PROGRAMS})
    if(program MATCHES "^([A-Z0-9_]+)=(.+)$")
      set(macro ${CMAKE_MATCH_1})
      set(program ${CMAKE_MATCH_2})
    else()
      string(TOUPPER ${program} macro)
    endif()
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  set(discovery)
  if(arg_DISCOVERY_TIMEOUT)
    list(APPEND discovery DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
  endif()
  if(arg_TEST_PREFIX)
    list(APPEND discovery TEST_PREFIX ${arg_TEST_PREFIX})
  endif()
  list(APPEND discovery PROPERTIES TIMEOUT ${TEST_TIME_LIMIT} ${arg_PROPERTIES})
  gtest_discover_tests(${name} ${discovery})
endfunction()

# add_plain_scan_test(<name> <source>... [SCANS <product source>...]
#                     [LIBRARIES <library>...] [PROGRAMS ...])
#
# A suite whose tests run the sixteen-byte scans (process/ByteScan.h) built
# once more with the scans' plain bodies, which no x86-64 build compiles
# otherwise. Its sources and SCANS, the product sources that hold the scans
# the suite reaches, are compiled with PLAIN_SCANS; their objects come
# before the libraries on the link line, so that the libraries' own objects
# of those sources (SSE2) are never taken. The libraries are linked as
# plain archives, never whole (link_agent_core), which would bring those
# objects in beside them. Its tests are named "plain_scans.<test>". With
# the PLAIN_SCANS option the whole build has the plain bodies and these
# suites repeat the others.
function(add_plain_scan_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SCANS;LIBRARIES;PROGRAMS")
  set(sources)
  foreach(scan ${arg_SCANS})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/${scan})
  endforeach()
  add_program_test(${name} ${arg_UNPARSED_ARGUMENTS} ${sources} LIBRARIES ${arg_LIBRARIES}
                   PROGRAMS ${arg_PROGRAMS} DEFINITIONS PLAIN_SCANS TEST_PREFIX plain_scans.)
endfunction()
