# The publisher's release keys the self-updater trusts: a PEM file of one or more Ed25519 public
# keys, compiled into the program. A package is installed only when its `.sig` verifies with one
# of them. The project's key is the default; a build for other releases names its own file:
#   cmake -DTAMRIX_UPDATE_PUBLIC_KEYS=/path/to/keys.pem ...
# The private halves never enter the tree: `scripts/sign-release` is given one at release time.
set(TAMRIX_UPDATE_PUBLIC_KEYS ${CMAKE_SOURCE_DIR}/assets/update_release_key.pem
    CACHE FILEPATH "PEM file of the Ed25519 public keys self-update trusts")

if(NOT EXISTS "${TAMRIX_UPDATE_PUBLIC_KEYS}")
  message(FATAL_ERROR "TAMRIX_UPDATE_PUBLIC_KEYS: no such file: ${TAMRIX_UPDATE_PUBLIC_KEYS}")
endif()
file(READ "${TAMRIX_UPDATE_PUBLIC_KEYS}" TAMRIX_UPDATE_PUBLIC_KEYS_PEM)
if(NOT TAMRIX_UPDATE_PUBLIC_KEYS_PEM MATCHES "-----BEGIN PUBLIC KEY-----")
  message(FATAL_ERROR "TAMRIX_UPDATE_PUBLIC_KEYS: ${TAMRIX_UPDATE_PUBLIC_KEYS} holds no PEM public key")
endif()
if(TAMRIX_UPDATE_PUBLIC_KEYS_PEM MATCHES "PRIVATE KEY")
  message(FATAL_ERROR "TAMRIX_UPDATE_PUBLIC_KEYS: ${TAMRIX_UPDATE_PUBLIC_KEYS} holds a private key; give the public one")
endif()
# A changed key file configures again, so the program never carries a stale key.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAMRIX_UPDATE_PUBLIC_KEYS}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_release_keys_pem.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/update_release_keys_pem.h @ONLY)
