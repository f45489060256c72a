# kovalume_version_safe_url(<out> <url>): a git remote URL without its user information
# (a user name, a password or a token before "@" in the host part), so that no
# credential goes into the firmware image.
#   scheme://[userinfo@]host[:port][/path]  -> scheme://host[:port][/path]
#   [userinfo@]host:path (the short form)   -> host:path
# Local paths are kept as they are.
#
# Run as a script, `cmake -DURL=<url> -P version_url.cmake` prints the safe form.

function(kovalume_version_safe_url out url)
  set(safe "${url}")
  if(url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*://)(.*)$")
    set(scheme "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    # The host part ends at the first "/", "?" or "#"; a raw "@" inside a password makes
    # the last "@" of the host part the one that ends the user information.
    string(FIND "${rest}" "/" end)
    foreach(delimiter "?" "#")
      string(FIND "${rest}" "${delimiter}" found)
      if(NOT found EQUAL -1 AND (end EQUAL -1 OR found LESS end))
        set(end ${found})
      endif()
    endforeach()
    string(SUBSTRING "${rest}" 0 ${end} authority)
    set(tail "")
    if(NOT end EQUAL -1)
      string(SUBSTRING "${rest}" ${end} -1 tail)
    endif()
    string(FIND "${authority}" "@" at REVERSE)
    if(NOT at EQUAL -1)
      math(EXPR host_start "${at} + 1")
      string(SUBSTRING "${authority}" ${host_start} -1 authority)
    endif()
    set(safe "${scheme}${authority}${tail}")
  else()
    # The short form: user information is whatever ends at an "@" before the first "/".
    string(FIND "${url}" "/" end)
    string(SUBSTRING "${url}" 0 ${end} head)
    string(FIND "${head}" "@" at REVERSE)
    if(NOT at EQUAL -1)
      math(EXPR host_start "${at} + 1")
      string(SUBSTRING "${url}" ${host_start} -1 safe)
    endif()
  endif()
  set(${out} "${safe}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kovalume_version_safe_url(safe "${URL}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo_append "${safe}")
endif()
