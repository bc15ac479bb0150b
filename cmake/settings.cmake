# Build settings -> a C++ header and a QML JS library, both generated at configure time.
set(VELMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELMORA_GENERATED_DIR})

set(VELMORA_APP_NAME "Velmora")
set(VELMORA_APP_VERSION "${PROJECT_VERSION}")
set(VELMORA_ORG_NAME "Nimbrel ltd")

# Public key: read at configure time and compiled in as a C string literal.
set(VELMORA_UPDATE_PUBLIC_KEY_PEM "")
if(VELMORA_UPDATE_PUBLIC_KEY)
  if(NOT EXISTS "${VELMORA_UPDATE_PUBLIC_KEY}")
    message(FATAL_ERROR "VELMORA_UPDATE_PUBLIC_KEY: no such file: ${VELMORA_UPDATE_PUBLIC_KEY}")
  endif()
  file(READ "${VELMORA_UPDATE_PUBLIC_KEY}" VELMORA_UPDATE_PUBLIC_KEY_PEM)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_UPDATE_PUBLIC_KEY}")
endif()
string(REPLACE "\\" "\\\\" _pem "${VELMORA_UPDATE_PUBLIC_KEY_PEM}")
string(REPLACE "\"" "\\\"" _pem "${_pem}")
string(REPLACE "\n" "\\n\"\n    \"" VELMORA_UPDATE_PUBLIC_KEY_C "${_pem}")

# Lists as C initialisers and JS arrays.
function(velmora_list_literals var list)
  set(items "")
  foreach(item IN LISTS list)
    if(items)
      string(APPEND items ", ")
    endif()
    string(APPEND items "\"${item}\"")
  endforeach()
  set(${var} "${items}" PARENT_SCOPE)
endfunction()
velmora_list_literals(VELMORA_UPDATE_ENDPOINTS_LIST "${VELMORA_UPDATE_ENDPOINTS}")
velmora_list_literals(VELMORA_UPDATE_DOMAINS_LIST "${VELMORA_UPDATE_DOMAINS}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/velmora_settings.h.in ${VELMORA_GENERATED_DIR}/velmora_settings.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.js.in ${VELMORA_GENERATED_DIR}/settings.js @ONLY)

add_library(velmora_settings INTERFACE)
target_include_directories(velmora_settings INTERFACE ${VELMORA_GENERATED_DIR})
