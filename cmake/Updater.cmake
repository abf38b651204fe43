# Build settings of the self-updater, compiled into glimmora_desktop through UpdaterSettings.h.
set(GLIMMORA_UPDATE_HOST "" CACHE STRING
  "Host of the release feed and archives (https://<host>/glimmora/releases/latest.json); empty: no update checks")
set(GLIMMORA_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
  "Minisign public key (.pub) that release archives are signed with; empty: a development pair in the build folder")

if(NOT GLIMMORA_UPDATE_HOST MATCHES "^[A-Za-z0-9.-]*$")
  message(FATAL_ERROR "GLIMMORA_UPDATE_HOST must be a plain host name")
endif()

if(GLIMMORA_UPDATE_PUBLIC_KEY)
  set(_update_key_file "${GLIMMORA_UPDATE_PUBLIC_KEY}")
else()
  # A development pair, made once per build folder; its secret half signs test releases only.
  set(_update_key_file "${CMAKE_BINARY_DIR}/update-keys/dev-update.pub")
  if(NOT EXISTS "${_update_key_file}")
    find_program(MINISIGN_PROGRAM minisign REQUIRED)
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/update-keys")
    execute_process(COMMAND "${MINISIGN_PROGRAM}" -G -W -p "${_update_key_file}"
                            -s "${CMAKE_BINARY_DIR}/update-keys/dev-update.key"
                    INPUT_FILE /dev/null OUTPUT_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the development update key pair")
    endif()
  endif()
endif()

# Exactly the minisign public-key file: a 55-character comment line ending in the key id, then the
# 56-character Base64 line of the key blob (one trailing line feed allowed).
file(READ "${_update_key_file}" _update_key)
string(REGEX REPLACE "\n$" "" _update_key "${_update_key}")
string(LENGTH "${_update_key}" _update_key_length)
if(NOT _update_key_length EQUAL 112 OR NOT _update_key MATCHES
   "^untrusted comment: [^\n]*[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]\nRW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "GLIMMORA_UPDATE_PUBLIC_KEY (${_update_key_file}) is not a minisign public-key file")
endif()
string(FIND "${_update_key}" "\n" _update_key_break)
if(NOT _update_key_break EQUAL 55)
  message(FATAL_ERROR "GLIMMORA_UPDATE_PUBLIC_KEY (${_update_key_file}) is not a minisign public-key file")
endif()
set(GLIMMORA_UPDATE_PUBLIC_KEY_TEXT "${_update_key}")
set(GLIMMORA_UPDATE_PUBLIC_KEY_FILE "${_update_key_file}" CACHE INTERNAL "")

configure_file("${PROJECT_SOURCE_DIR}/cmake/UpdaterSettings.h.in"
               "${CMAKE_BINARY_DIR}/generated/UpdaterSettings.h" @ONLY)
