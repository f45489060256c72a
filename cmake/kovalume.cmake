# Shared build settings, and the functions every module's CMakeLists.txt uses. A firmware
# module is made with:
#   kovalume_firmware_module(t)   firmware code: warnings as errors, no exceptions or RTTI,
#                                 linked whole into `firmware`; checked for its includes and
#                                 compiled for the chip by scripts/test.sh
#   kovalume_headers(t ...)       its public and private headers, beside its sources
#   kovalume_uses(t modules...)   every module whose header it includes (one way only)
#   kovalume_test(t_tests ...)    its tests, run on the simulated board
# and declares its rows of the generated tables in cmake/applications.cmake's terms.
# Programs that run the firmware link `firmware` and `simulated_board`; nothing of sim/
# but the platform headers of `platform_api` is visible to firmware code.

set(KOVALUME_WARNINGS -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)

set(KOVALUME_SAN_FLAGS)
if(KOVALUME_SANITIZE)
  set(KOVALUME_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
# The libFuzzer build runs its targets optimised, as libFuzzer expects (about three
# times the inputs a second of an unoptimised build); a build type given wins.
set(KOVALUME_OPT_FLAGS)
if(KOVALUME_FUZZ AND NOT CMAKE_BUILD_TYPE)
  set(KOVALUME_OPT_FLAGS -O1 -g)
endif()

# Symbols of the C library that code on the simulated CPU gets from the firmware. The
# stream writes stop the system there, as the chip's low-level write does
# (cmake/arm-none-eabi.cmake); the simulation's own code writes through sim::host_*
# (sim/libc/host_stdio.h).
set(KOVALUME_STREAM_WRITES fwrite fputs fputc fprintf vfprintf)
set(KOVALUME_WRAPPED malloc free calloc realloc strdup abort __assert_fail
    printf vprintf puts putchar putc fflush fgetc getchar getc ${KOVALUME_STREAM_WRITES})

# Every target of ours: warnings as errors, a non-PIE image (firmware memory lies
# below 4 GiB), sanitizers when asked for, optimised for fuzzing.
function(kovalume_target target)
  target_compile_options(${target} PRIVATE ${KOVALUME_WARNINGS} -fno-pie ${KOVALUME_SAN_FLAGS} ${KOVALUME_OPT_FLAGS})
  # g++ 12's false -Wrestrict in the standard library's string code, silenced there only
  # (every build type builds; see the header).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
                           "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/gcc12_string_restrict.h>")
  endif()
  target_link_options(${target} PRIVATE ${KOVALUME_SAN_FLAGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# Firmware code: the C library calls it makes are routed by the link, as on the chip.
# Every target made through here is firmware: it is checked for its includes and
# compiled for the chip (scripts/test.sh).
set_property(GLOBAL PROPERTY KOVALUME_FIRMWARE_TARGETS "")
function(kovalume_firmware target)
  kovalume_target(${target})
  set_property(GLOBAL APPEND PROPERTY KOVALUME_FIRMWARE_TARGETS ${target})
  # No printf-to-puts rewriting and no inline stdio bodies: every console call reaches
  # its wrapper.
  target_compile_options(${target} PRIVATE -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar
                         -U_FORTIFY_SOURCE -D__NO_INLINE__)
  # On the host its bounded formatters are the firmware's own, as the chip's link makes
  # them; the simulation and the tests keep the C library's (see the header, which goes
  # ahead of everything, the C library's declarations included).
  if(NOT KOVALUME_CHIP)
    target_compile_options(${target} BEFORE PRIVATE
                           "SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/host_firmware_formatter.h")
  endif()
  # The firmware throws nothing and asks no type at run time, on the chip and here.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endfunction()

# The host's programs link with LLVM's linker where it is installed (scripts/deps.sh
# installs it): the sanitized test build links some two hundred programs, each with the
# whole firmware, in about two fifths of the time the default linker takes.
set(KOVALUME_HOST_LINKER)
if(NOT KOVALUME_CHIP)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KOVALUME_HAVE_LLD)
  if(KOVALUME_HAVE_LLD)
    set(KOVALUME_HOST_LINKER -fuse-ld=lld)
  endif()
endif()

# An executable that runs firmware on the simulated CPU.
function(kovalume_executable target)
  kovalume_target(${target})
  set(wraps)
  foreach(sym ${KOVALUME_WRAPPED})
    list(APPEND wraps "-Wl,--wrap=${sym}")
  endforeach()
  target_link_options(${target} PRIVATE -no-pie ${KOVALUME_HOST_LINKER} ${wraps})
endfunction()

# A test executable: one CTest test per GoogleTest case, each in its own process, on the
# simulated board (it links the firmware modules it tests, usually `firmware`). Each case
# may take 120 s, or KOVALUME_TEST_TIMEOUT seconds when the caller sets it.
function(kovalume_test target)
  if(NOT DEFINED KOVALUME_TEST_TIMEOUT)
    set(KOVALUME_TEST_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARGN})
  kovalume_executable(${target})
  # Tests call the console functions as the firmware does.
  target_compile_options(${target} PRIVATE -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)
  target_link_libraries(${target} PRIVATE sim_test simulated_board)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${KOVALUME_TEST_TIMEOUT})
endfunction()

# The C library functions that the firmware itself defines (the heap, abort) are
# renamed in the host build; the simulator's dispatch hands them to code on the
# simulated CPU and keeps the C library's for everything else.
function(kovalume_firmware_libc_source)
  if(NOT KOVALUME_CHIP)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS VEXO_HOST_LIBC_RENAME=1)
  endif()
endfunction()

# Every firmware module, linked whole into each program (the vector table's handlers
# are strong definitions that no reference pulls in).
set_property(GLOBAL PROPERTY KOVALUME_FIRMWARE_MODULES "")
function(kovalume_firmware_module target)
  kovalume_firmware(${target})
  set_property(GLOBAL APPEND PROPERTY KOVALUME_FIRMWARE_MODULES ${target})
endfunction()

# A firmware module's headers, listed beside its sources: PUBLIC ones, which the modules
# that declare it (kovalume_uses) include by their path below BASE_DIR (for example
# "core/log.h" below core_libs/lib/vexo), and PRIVATE ones (`*_i.h`), which only its own
# files and its tests include. BASE_DIR becomes the module's include directory.
function(kovalume_headers target)
  cmake_parse_arguments(H "" "BASE_DIR" "PUBLIC;PRIVATE" ${ARGN})
  if(H_PUBLIC)
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${H_BASE_DIR} FILES ${H_PUBLIC})
  endif()
  if(H_PRIVATE)
    target_sources(${target} PRIVATE FILE_SET private_headers TYPE HEADERS BASE_DIRS ${H_BASE_DIR}
                   FILES ${H_PRIVATE})
  endif()
endfunction()

# A firmware module's use of another: its headers only. The modules themselves are
# linked once, whole, through the `firmware` target. A module declares every module
# whose header one of its files includes; scripts/check_includes.py holds the build to
# that, and to one-way dependencies: the core runtime uses no other module, the board's
# hardware layer only the core.
function(kovalume_uses target)
  set_property(TARGET ${target} APPEND PROPERTY KOVALUME_USES ${ARGN})
  foreach(dep ${ARGN})
    target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# What the include check reads: for each firmware target its directory, sources,
# headers, include directories and declared uses, one "key<TAB>value" line each.
function(kovalume_write_module_manifest file)
  get_property(targets GLOBAL PROPERTY KOVALUME_FIRMWARE_TARGETS)
  set(text "")
  foreach(t ${targets})
    string(APPEND text "module\t${t}\n"
           "dir\t$<TARGET_PROPERTY:${t},SOURCE_DIR>\n"
           "sources\t$<TARGET_PROPERTY:${t},SOURCES>\n"
           "headers\t$<TARGET_PROPERTY:${t},HEADER_SET>\n"
           "private\t$<TARGET_PROPERTY:${t},HEADER_SET_private_headers>\n"
           "includes\t$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>\n"
           "uses\t$<TARGET_PROPERTY:${t},KOVALUME_USES>\n")
  endforeach()
  get_target_property(platform_dirs platform_api INTERFACE_INCLUDE_DIRECTORIES)
  string(APPEND text "platform\t${platform_dirs}\n")
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()
