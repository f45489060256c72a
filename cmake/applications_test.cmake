# Checks that the generated tables refuse mistaken rows:
#   cmake -DSOURCE_DIR=<tree> -P cmake/applications_test.cmake
# Each case declares rows as modules would, in a cmake process of its own, and expects
# the configuration to stop with the message that names the modules (or to pass).
cmake_minimum_required(VERSION 3.25)

if(DEFINED CASE)
  set(CMAKE_SOURCE_DIR ${SOURCE_DIR})
  include(${SOURCE_DIR}/cmake/applications.cmake)
  macro(in_module dir)
    set(CMAKE_CURRENT_SOURCE_DIR ${SOURCE_DIR}/${dir})
  endmacro()
  in_module(applications/services/cli_intercom)
  kovalume_service(ORDER 0 ENTRY cli_intercom_srv NAME "CliIntercomSrv" APPID cli_intercom STACK 2048)
  in_module(applications/services/cli_commands_common)
  kovalume_startup_hook(ORDER 0 ENTRY cli_on_system_start STACK 512)
  kovalume_cli_command(ORDER 12 ENTRY cli_command_log NAME log STACK 2048 FLAGS 0)
  in_module(applications/services/late)
  if(CASE STREQUAL "planned-rows")
    kovalume_service(ORDER 2 ENTRY input_srv NAME "InputSrv" APPID input STACK 1024)
    kovalume_startup_hook(ORDER 4 ENTRY nvm_on_system_start STACK 2048)
    kovalume_cli_command(ORDER 18 ENTRY crypto_command NAME crypto STACK 4096 FLAGS 0)
  elseif(CASE STREQUAL "service-place-twice")
    kovalume_service(ORDER 0 ENTRY input_srv NAME "InputSrv" APPID input STACK 1024)
  elseif(CASE STREQUAL "command-name-twice")
    kovalume_cli_command(ORDER 13 ENTRY wifi_calibration_command NAME log STACK 2048 FLAGS 0)
  elseif(CASE STREQUAL "hook-entry-twice")
    kovalume_startup_hook(ORDER 1 ENTRY cli_on_system_start STACK 1024)
  elseif(CASE STREQUAL "service-name-twice")
    kovalume_service(ORDER 2 ENTRY input_srv NAME "CliIntercomSrv" APPID input STACK 1024)
  elseif(CASE STREQUAL "unplanned-place")
    kovalume_cli_command(ORDER 19 ENTRY extra_command NAME extra STACK 2048 FLAGS 0)
  elseif(CASE STREQUAL "other-row-at-a-planned-place")
    kovalume_cli_command(ORDER 15 ENTRY netstat_command NAME netstat STACK 2048 FLAGS 0)
  endif()
  kovalume_check_application_tables()
  message("tables accepted")
  return()
endif()

set(cases
  "planned-rows|0|tables accepted"
  "service-place-twice|1|service place 0 is taken twice: cli_intercom_srv (applications/services/cli_intercom) and input_srv (applications/services/late)"
  "command-name-twice|1|shell command name \"log\" is used twice: cli_command_log (applications/services/cli_commands_common) and wifi_calibration_command (applications/services/late)"
  "hook-entry-twice|1|start-up hook entry cli_on_system_start is declared twice: place 0 (applications/services/cli_commands_common) and place 1 (applications/services/late)"
  "service-name-twice|1|service name \"CliIntercomSrv\" is used twice: cli_intercom_srv (applications/services/cli_intercom) and input_srv (applications/services/late)"
  "unplanned-place|1|shell command place 19 of extra_command (applications/services/late) is not a place of the table"
  "other-row-at-a-planned-place|1|shell command place 15 is planned for netstat_cli_command_entry \"netstat\", but applications/services/late declares netstat_command \"netstat\" there")
set(failures 0)
foreach(c ${cases})
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 expected_failure)
  list(GET f 2 expected_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DCASE=${name} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " text "${out}${err}")
  string(REGEX REPLACE " +" " " text "${text}")
  set(failed 0)
  if(NOT rc EQUAL 0)
    set(failed 1)
  endif()
  string(FIND "${text}" "${expected_text}" at)
  if(NOT failed EQUAL expected_failure OR at EQUAL -1)
    message("FAIL ${name}: exit ${rc}, expected the text\n  ${expected_text}\nin\n${out}${err}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok   ${name}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
