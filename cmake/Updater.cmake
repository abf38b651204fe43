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

# Exactly the minisign public-key file: an untrusted comment line, then the 56-character Base64 line of the
# key blob (one trailing line feed allowed). minisign writes the key id in the comment without leading
# zeros, so the comment's length varies.
file(READ "${_update_key_file}" _update_key)
string(REGEX REPLACE "\n$" "" _update_key "${_update_key}")
if(NOT _update_key MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "GLIMMORA_UPDATE_PUBLIC_KEY (${_update_key_file}) is not a minisign public-key file")
endif()
string(FIND "${_update_key}" "\n" _update_key_break)
string(LENGTH "${_update_key}" _update_key_length)
math(EXPR _update_key_blob_length "${_update_key_length} - ${_update_key_break} - 1")
if(NOT _update_key_blob_length EQUAL 56)
  message(FATAL_ERROR "GLIMMORA_UPDATE_PUBLIC_KEY (${_update_key_file}) is not a minisign public-key file")
endif()
set(GLIMMORA_UPDATE_PUBLIC_KEY_TEXT "${_update_key}")
set(GLIMMORA_UPDATE_PUBLIC_KEY_FILE "${_update_key_file}" CACHE INTERNAL "")

# The bundle's signed manifest: the team and the signing key's public half are compiled in.
set(GLIMMORA_TEAM_IDENTIFIER "LOCALBUILD" CACHE STRING "Ten-character team identifier in the bundle's signed manifest")
set(GLIMMORA_SIGNING_KEY "" CACHE FILEPATH
  "Ed25519 private key (PKCS#8 PEM) that signs the bundle; empty: a development key in the build folder")
set(GLIMMORA_UPDATE_DOWNLOAD_LIMIT 268435456 CACHE STRING "Largest update archive accepted, in bytes")
if(NOT GLIMMORA_TEAM_IDENTIFIER MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "GLIMMORA_TEAM_IDENTIFIER must be ten upper-case letters or digits")
endif()
if(NOT GLIMMORA_UPDATE_DOWNLOAD_LIMIT MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "GLIMMORA_UPDATE_DOWNLOAD_LIMIT must be a number of bytes")
endif()
find_program(OPENSSL_PROGRAM openssl REQUIRED)
if(GLIMMORA_SIGNING_KEY)
  set(_signing_key "${GLIMMORA_SIGNING_KEY}")
else()
  set(_signing_key "${CMAKE_BINARY_DIR}/update-keys/dev-bundle-signing.pem")
  if(NOT EXISTS "${_signing_key}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/update-keys")
    execute_process(COMMAND "${OPENSSL_PROGRAM}" genpkey -algorithm ed25519 -out "${_signing_key}.new"
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the development signing key")
    endif()
    file(CHMOD "${_signing_key}.new" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(RENAME "${_signing_key}.new" "${_signing_key}")
  endif()
endif()
execute_process(COMMAND "${OPENSSL_PROGRAM}" pkey -in "${_signing_key}" -pubout -outform DER
                        -out "${CMAKE_BINARY_DIR}/update-keys/bundle-signing-public.der"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
file(READ "${CMAKE_BINARY_DIR}/update-keys/bundle-signing-public.der" _public_der HEX)
string(LENGTH "${_public_der}" _public_der_length)
if(NOT _rc EQUAL 0 OR NOT _public_der_length EQUAL 88 OR NOT _public_der MATCHES "^302a300506032b6570032100")
  message(FATAL_ERROR "${_signing_key} is not an Ed25519 private key")
endif()
string(SUBSTRING "${_public_der}" 24 64 GLIMMORA_BUNDLE_PUBLIC_KEY_HEX)
set(GLIMMORA_SIGNING_KEY_FILE "${_signing_key}" CACHE INTERNAL "")

configure_file("${PROJECT_SOURCE_DIR}/cmake/UpdaterSettings.h.in"
               "${CMAKE_BINARY_DIR}/generated/UpdaterSettings.h" @ONLY)
