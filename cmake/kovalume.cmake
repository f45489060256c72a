# Shared build settings.

set(KOVALUME_WARNINGS -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers)

set(KOVALUME_SAN_FLAGS)
if(KOVALUME_SANITIZE)
  set(KOVALUME_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()

# Symbols of the C library that code on the simulated CPU gets from the firmware.
set(KOVALUME_WRAPPED malloc free calloc realloc strdup abort __assert_fail
    printf vprintf puts putchar putc fflush fgetc getchar getc)

# Every target of ours: warnings as errors, a non-PIE image (firmware memory lies
# below 4 GiB), sanitizers when asked for.
function(kovalume_target target)
  target_compile_options(${target} PRIVATE ${KOVALUME_WARNINGS} -fno-pie ${KOVALUME_SAN_FLAGS})
  target_link_options(${target} PRIVATE ${KOVALUME_SAN_FLAGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# Firmware code: the C library calls it makes are routed by the link, as on the chip.
function(kovalume_firmware target)
  kovalume_target(${target})
  # No printf-to-puts rewriting and no inline stdio bodies: every console call reaches
  # its wrapper.
  target_compile_options(${target} PRIVATE -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar
                         -U_FORTIFY_SOURCE -D__NO_INLINE__)
endfunction()

# An executable that runs firmware on the simulated CPU.
function(kovalume_executable target)
  kovalume_target(${target})
  set(wraps)
  foreach(sym ${KOVALUME_WRAPPED})
    list(APPEND wraps "-Wl,--wrap=${sym}")
  endforeach()
  target_link_options(${target} PRIVATE -no-pie ${wraps})
endfunction()

# A test executable: one CTest test per GoogleTest case, each in its own process. Each
# case may take 120 s, or KOVALUME_TEST_TIMEOUT seconds when the caller sets it.
function(kovalume_test target)
  if(NOT DEFINED KOVALUME_TEST_TIMEOUT)
    set(KOVALUME_TEST_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARGN})
  kovalume_executable(${target})
  # Tests call the console functions as the firmware does.
  target_compile_options(${target} PRIVATE -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar)
  target_link_libraries(${target} PRIVATE sim_test)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${KOVALUME_TEST_TIMEOUT})
endfunction()

# The C library functions that the firmware itself defines (the heap, abort) are
# renamed in the host build; the simulator's dispatch hands them to code on the
# simulated CPU and keeps the C library's for everything else.
function(kovalume_firmware_libc_source)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_DEFINITIONS VEXO_HOST_LIBC_RENAME=1)
endfunction()

# Every firmware module, linked whole into each program (the vector table's handlers
# are strong definitions that no reference pulls in).
set_property(GLOBAL PROPERTY KOVALUME_FIRMWARE_MODULES "")
function(kovalume_firmware_module target)
  kovalume_firmware(${target})
  set_property(GLOBAL APPEND PROPERTY KOVALUME_FIRMWARE_MODULES ${target})
endfunction()

# A firmware module's use of another: its headers only. The modules themselves are
# linked once, whole, through the `firmware` target.
function(kovalume_uses target)
  foreach(dep ${ARGN})
    target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()
