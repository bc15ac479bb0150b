# Build settings -> a C++ header and a QML JS library, both generated at configure time.
set(VELMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${VELMORA_GENERATED_DIR})

set(VELMORA_APP_NAME "Velmora")
set(VELMORA_APP_VERSION "${PROJECT_VERSION}")
set(VELMORA_ORG_NAME "Nimbrel ltd")

# The public key (VELMORA_UPDATE_PUBLIC_KEY) is compiled into its own small
# library by updater/CMakeLists.txt (velmora_add_update_key).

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
