# The service, start-up hook and shell command tables, generated from what the tree
# holds: each module declares its rows, with their place in the table, in its own
# CMakeLists.txt:
#
#   kovalume_service(ORDER 2 ENTRY input_srv NAME "InputSrv" APPID input STACK 1024)
#   kovalume_startup_hook(ORDER 1 ENTRY startup_dfu_hook_on_system_start STACK 1024)
#   kovalume_cli_command(ORDER 15 ENTRY netstat_cli_command_entry NAME netstat STACK 2048 FLAGS 0)
#
# The tables are fixed: every place below is planned for one row. A place taken twice,
# a name or entry used twice, or a row whose entry or name differs from its planned one
# fails the configuration with a message naming the modules.
#
# Services (start order; thread name and app id):
#   0 cli_intercom_srv   "CliIntercomSrv"   cli_intercom   2048   applications/services/cli_intercom
#   1 intercom_srv       "IntercomSrv"      intercom       2048   applications/services/intercom
#   2 input_srv          "InputSrv"         input          1024   applications/services/input
#   3 tls_crypto_srv     "TlsCryptoSrv"     tls_crypto     1024   applications/services/tls_crypto
#   4 supervisor_srv     "Supervisor"       supervisor     2048   applications/services/supervisor
#   5 wifi_srv           "WifiSrv"          wifi           4096   applications/services/wifi
#   6 status_lights_srv  "StatusLightsSrv"  status_lights  1024   applications/services/status_lights
#   7 ble_srv            "BleSrv"           ble            4096   applications/services/ble
#   8 matter_srv         "MatterSrv"        matter         8192   applications/services/matter
#
# Start-up hooks (start order; each on its own "Hook thread"):
#   0 cli_on_system_start               512    applications/services/cli_commands_common
#   1 startup_dfu_hook_on_system_start  1024   applications/services/startup_dfu_hook
#   2 network_on_system_start           512    applications/services/network
#   3 crypto_backup_server_init         1024   applications/services/crypto_backup
#   4 nvm_on_system_start               2048   applications/services/nvm
#   5 sl_info_on_system_start           1024   applications/services/sl_info
#
# Shell commands (registration order; flags 0 for all):
#   1 free              cli_command_free            2048   applications/services/cli_commands_common
#   2 echo              cli_command_echo            2048   applications/services/cli_commands_common
#   3 wifi_rf_test      wifi_rf_test_command        2048   applications/services/wifi_rf_test
#   4 ble_test          ble_test_command            2048   applications/system/ble_per_test
#   5 uptime            cli_command_uptime          2048   applications/services/cli_commands_common
#   6 top               cli_command_top             2048   applications/services/cli_commands_common
#   7 ble_per_test      ble_per_test_command        2048   applications/system/ble_per_test
#   8 free_blocks       cli_command_free_blocks     2048   applications/services/cli_commands_common
#   9 ble_ibeacon       ble_ibeacon_command         2048   applications/system/ble_ibeacon
#  10 ble_usart_echo    ble_usart_echo_command      2048   applications/system/ble_usart_echo
#  11 wifi_cli_test     wifi_cli_test_command       2048   applications/services/wifi_cli_test
#  12 log               cli_command_log             2048   applications/services/cli_commands_common
#  13 wifi_calibration  wifi_calibration_command    2048   applications/services/wifi_calibration
#  14 crash             crash_cli_command           2048   applications/services/crash
#  15 netstat           netstat_cli_command_entry   2048   applications/services/network
#  16 crypto_test       crypto_test_command         4096   applications/system/crypto_test
#  17 nvm_test          nvm_test_command            2048   applications/system/nvm_test
#  18 crypto            crypto_command              4096   applications/system/crypto

# The planned rows, as the check reads them: "place|entry|name".
set(KOVALUME_PLANNED_SERVICES
    "0|cli_intercom_srv|CliIntercomSrv" "1|intercom_srv|IntercomSrv" "2|input_srv|InputSrv"
    "3|tls_crypto_srv|TlsCryptoSrv" "4|supervisor_srv|Supervisor" "5|wifi_srv|WifiSrv"
    "6|status_lights_srv|StatusLightsSrv" "7|ble_srv|BleSrv" "8|matter_srv|MatterSrv")
set(KOVALUME_PLANNED_STARTUP_HOOKS
    "0|cli_on_system_start|" "1|startup_dfu_hook_on_system_start|" "2|network_on_system_start|"
    "3|crypto_backup_server_init|" "4|nvm_on_system_start|" "5|sl_info_on_system_start|")
set(KOVALUME_PLANNED_CLI_COMMANDS
    "1|cli_command_free|free" "2|cli_command_echo|echo" "3|wifi_rf_test_command|wifi_rf_test"
    "4|ble_test_command|ble_test" "5|cli_command_uptime|uptime" "6|cli_command_top|top"
    "7|ble_per_test_command|ble_per_test" "8|cli_command_free_blocks|free_blocks"
    "9|ble_ibeacon_command|ble_ibeacon" "10|ble_usart_echo_command|ble_usart_echo"
    "11|wifi_cli_test_command|wifi_cli_test" "12|cli_command_log|log"
    "13|wifi_calibration_command|wifi_calibration" "14|crash_cli_command|crash"
    "15|netstat_cli_command_entry|netstat" "16|crypto_test_command|crypto_test"
    "17|nvm_test_command|nvm_test" "18|crypto_command|crypto")

# The module that declares a row: its directory in the tree.
function(kovalume_declaring_module out)
  file(RELATIVE_PATH module ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${module} PARENT_SCOPE)
endfunction()

# Each row is "place|entry|name|...|module"; the check reads the first three fields and
# the last.
function(kovalume_service)
  cmake_parse_arguments(S "" "ORDER;ENTRY;NAME;APPID;STACK" "" ${ARGN})
  kovalume_declaring_module(module)
  set_property(GLOBAL APPEND PROPERTY KOVALUME_SERVICES "${S_ORDER}|${S_ENTRY}|${S_NAME}|${S_APPID}|${S_STACK}|${module}")
endfunction()

function(kovalume_startup_hook)
  cmake_parse_arguments(S "" "ORDER;ENTRY;STACK" "" ${ARGN})
  kovalume_declaring_module(module)
  set_property(GLOBAL APPEND PROPERTY KOVALUME_STARTUP_HOOKS "${S_ORDER}|${S_ENTRY}||${S_STACK}|${module}")
endfunction()

function(kovalume_cli_command)
  cmake_parse_arguments(S "" "ORDER;ENTRY;NAME;STACK;FLAGS" "" ${ARGN})
  kovalume_declaring_module(module)
  set_property(GLOBAL APPEND PROPERTY KOVALUME_CLI_COMMANDS "${S_ORDER}|${S_ENTRY}|${S_NAME}|${S_STACK}|${S_FLAGS}|${module}")
endfunction()

# The fields the check reads of a row: place, entry, name and the declaring module.
macro(kovalume_row_fields row prefix)
  string(REPLACE "|" ";" _kovalume_fields "${row}")
  list(GET _kovalume_fields 0 ${prefix}_place)
  list(GET _kovalume_fields 1 ${prefix}_entry)
  list(GET _kovalume_fields 2 ${prefix}_name)
  list(GET _kovalume_fields -1 ${prefix}_module)
endmacro()

# Fails the configuration when two rows of a table share a place, an entry or a name,
# or a row is not the one planned for its place. `what` names the table in messages.
function(kovalume_check_table property planned what)
  get_property(rows GLOBAL PROPERTY ${property})
  set(problems "")
  set(seen "")
  foreach(row ${rows})
    kovalume_row_fields("${row}" this)
    set(place ${this_place})
    set(entry ${this_entry})
    set(name "${this_name}")
    set(module ${this_module})
    foreach(other ${seen})
      kovalume_row_fields("${other}" other)
      if(place STREQUAL other_place)
        string(APPEND problems "\n  ${what} place ${place} is taken twice: ${other_entry} (${other_module}) and ${entry} (${module})")
      endif()
      if(entry STREQUAL other_entry)
        string(APPEND problems "\n  ${what} entry ${entry} is declared twice: place ${other_place} (${other_module}) and place ${place} (${module})")
      endif()
      if(NOT name STREQUAL "" AND name STREQUAL other_name)
        string(APPEND problems "\n  ${what} name \"${name}\" is used twice: ${other_entry} (${other_module}) and ${entry} (${module})")
      endif()
    endforeach()
    list(APPEND seen "${row}")
    set(planned_row "")
    foreach(p ${${planned}})
      string(REPLACE "|" ";" g "${p}")
      list(GET g 0 planned_place)
      if(planned_place STREQUAL place)
        set(planned_row "${g}")
      endif()
    endforeach()
    if(planned_row STREQUAL "")
      string(APPEND problems "\n  ${what} place ${place} of ${entry} (${module}) is not a place of the table")
    else()
      list(GET planned_row 1 planned_entry)
      list(GET planned_row 2 planned_name)
      if(NOT entry STREQUAL planned_entry OR NOT name STREQUAL planned_name)
        string(APPEND problems "\n  ${what} place ${place} is planned for ${planned_entry} \"${planned_name}\", but ${module} declares ${entry} \"${name}\" there")
      endif()
    endif()
  endforeach()
  if(NOT problems STREQUAL "")
    message(FATAL_ERROR "The generated ${what} table refuses these rows:${problems}\n"
            "(the planned rows are listed in cmake/applications.cmake)")
  endif()
endfunction()

function(kovalume_check_application_tables)
  kovalume_check_table(KOVALUME_SERVICES KOVALUME_PLANNED_SERVICES service)
  kovalume_check_table(KOVALUME_STARTUP_HOOKS KOVALUME_PLANNED_STARTUP_HOOKS "start-up hook")
  kovalume_check_table(KOVALUME_CLI_COMMANDS KOVALUME_PLANNED_CLI_COMMANDS "shell command")
endfunction()

# Rows sorted by their place; the place is padded so that text order is number order.
function(kovalume_sorted_rows property out)
  get_property(rows GLOBAL PROPERTY ${property})
  set(keyed)
  foreach(row ${rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 order)
    string(LENGTH "${order}" length)
    math(EXPR pad "4 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND keyed "${zeros}${order}|${row}")
  endforeach()
  list(SORT keyed)
  set(${out} ${keyed} PARENT_SCOPE)
endfunction()

function(kovalume_generate_application_tables file)
  kovalume_check_application_tables()
  set(text "// Generated by the build from the services, start-up hooks and shell commands in the tree.\n")
  string(APPEND text "#include \"firmware_applications_si917/applications/applications.h\"\n\n")

  kovalume_sorted_rows(KOVALUME_SERVICES services)
  kovalume_sorted_rows(KOVALUME_STARTUP_HOOKS hooks)
  kovalume_sorted_rows(KOVALUME_CLI_COMMANDS commands)

  set(declarations "")
  set(service_rows "")
  set(hook_rows "")
  set(command_rows "")
  foreach(row ${services})
    string(REPLACE "|" ";" f "${row}")
    list(GET f 2 entry)
    list(GET f 3 name)
    list(GET f 4 appid)
    list(GET f 5 stack)
    string(APPEND declarations "int32_t ${entry}(void* context);\n")
    string(APPEND service_rows "    {${entry}, \"${name}\", \"${appid}\", ${stack}},\n")
  endforeach()
  foreach(row ${hooks})
    string(REPLACE "|" ";" f "${row}")
    list(GET f 2 entry)
    list(GET f 4 stack)
    string(APPEND declarations "void ${entry}(void);\n")
    string(APPEND hook_rows "    {${entry}, ${stack}},\n")
  endforeach()
  foreach(row ${commands})
    string(REPLACE "|" ";" f "${row}")
    list(GET f 2 entry)
    list(GET f 3 name)
    list(GET f 4 stack)
    list(GET f 5 flags)
    string(APPEND declarations "void ${entry}(PipeSide* pipe, VexoString* args, void* context);\n")
    string(APPEND command_rows "    {${entry}, \"${name}\", ${stack}, ${flags}u},\n")
  endforeach()
  list(LENGTH services service_count)
  list(LENGTH hooks hook_count)
  list(LENGTH commands command_count)

  string(APPEND text "extern \"C\" {\n\n${declarations}\n")
  # One spare row keeps every array non-empty; the counts say how many rows there are.
  string(APPEND text "const BrimbleInternalApplication BRIMBLE_SERVICES[] = {\n${service_rows}    {nullptr, nullptr, nullptr, 0},\n};\n")
  string(APPEND text "const size_t BRIMBLE_SERVICES_COUNT = ${service_count};\n\n")
  string(APPEND text "const BrimbleInternalOnStartHook BRIMBLE_ON_SYSTEM_START[] = {\n${hook_rows}    {nullptr, 0},\n};\n")
  string(APPEND text "const size_t BRIMBLE_ON_SYSTEM_START_COUNT = ${hook_count};\n\n")
  string(APPEND text "const BrimbleInternalCommandApplication BRIMBLE_CLI_COMMANDS[] = {\n${command_rows}    {nullptr, nullptr, 0, 0u},\n};\n")
  string(APPEND text "const size_t BRIMBLE_CLI_COMMANDS_COUNT = ${command_count};\n\n}  // extern \"C\"\n")
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
endfunction()
