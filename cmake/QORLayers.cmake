# One static library per component: each Platform component (src/Platform/<Name>) and each layer
# above Platform (src/<Layer>) links only the components it may use. A component's headers are
# reachable only through include roots of its own (links to its folder under src/ and to its
# folder in the public include/QORUniversalSDK/, in the build tree), so an include of a component
# that the including target does not link fails to compile, whichever side of the public line the
# header is on and whether it points upward or sideways. Sources include by the path under src/ or
# the public folder ("Platform/Foundation/URL.h", "AdNetwork/QOR.h"); the public headers include
# each other as an app reaches them (<QORUniversalSDK/AdNetwork/QOR.h>), which the public root
# also serves. These roots exist in the build tree only: an app gets the prefix's include/ alone.
# A component may sit inside another's folder (AdNetwork/Container inside AdNetwork): it is declared
# first, and the outer component's sources leave its folder out, so every source is compiled once.
# A component serves the public folder of its own name unless it names another with PUBLIC_FOLDER
# (the ad network's public folder belongs to its lowest part, which the parts above it link).
# The components' objects fold into the one installed library; tests, benchmarks and the example
# link the components themselves.
set(QOR_LAYER_TARGETS "" CACHE INTERNAL "")
set_property(GLOBAL PROPERTY QOR_COMPONENT_FOLDERS "")
set_property(GLOBAL PROPERTY QOR_PUBLIC_FOLDERS "")

# Makes `root`/`folder` a link to `target_folder` (folder may be nested, as "Platform/Dispatch").
function(qor_link_include_root root folder target_folder)
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${target_folder}" "${root}/${folder}" SYMBOLIC)
  endif()
endfunction()

# qor_add_component(<folder under src/> <target> [PUBLIC_FOLDER <folder under include/QORUniversalSDK/>]
#                   [DEPS public links...] [PRIVATE_DEPS links...])
function(qor_add_component folder target)
  cmake_parse_arguments(COMPONENT "" "PUBLIC_FOLDER" "DEPS;PRIVATE_DEPS" ${ARGN})
  get_property(component_folders GLOBAL PROPERTY QOR_COMPONENT_FOLDERS)
  get_property(claimed GLOBAL PROPERTY QOR_PUBLIC_FOLDERS)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp")
  foreach(declared IN LISTS component_folders)
    string(FIND "${folder}/" "${declared}/" inside)
    if(inside EQUAL 0)
      message(FATAL_ERROR "The component ${folder} lies in ${declared}, declared before it: declare inner ones first")
    endif()
    string(FIND "${declared}/" "${folder}/" deeper)
    if(deeper EQUAL 0)
      list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${declared}/")
    endif()
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "The component ${folder} has no sources")
  endif()
  set_property(GLOBAL APPEND PROPERTY QOR_COMPONENT_FOLDERS "${folder}")
  add_library(${target} STATIC ${sources})
  set(root "${PROJECT_BINARY_DIR}/components/${folder}")
  qor_link_include_root("${root}" "${folder}" "${PROJECT_SOURCE_DIR}/src/${folder}")
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  # The public folder this component serves: the one it names, else its own folder's unless
  # another component has claimed that one.
  set(public_name "")
  if(COMPONENT_PUBLIC_FOLDER)
    if("${COMPONENT_PUBLIC_FOLDER}" IN_LIST claimed)
      message(FATAL_ERROR "The public folder ${COMPONENT_PUBLIC_FOLDER} already belongs to another component")
    endif()
    set(public_name "${COMPONENT_PUBLIC_FOLDER}")
    set_property(GLOBAL APPEND PROPERTY QOR_PUBLIC_FOLDERS "${public_name}")
  elseif(NOT "${folder}" IN_LIST claimed)
    set(public_name "${folder}")
  endif()
  set(public_folder "${PROJECT_SOURCE_DIR}/include/QORUniversalSDK/${public_name}")
  if(public_name AND IS_DIRECTORY "${public_folder}")
    set(public_root "${PROJECT_BINARY_DIR}/components/public/${public_name}")
    qor_link_include_root("${public_root}" "${public_name}" "${public_folder}")
    qor_link_include_root("${public_root}" "QORUniversalSDK/${public_name}" "${public_folder}")
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${public_root}>)
  elseif(COMPONENT_PUBLIC_FOLDER)
    message(FATAL_ERROR "The component ${folder} names the public folder ${public_name}, which does not exist")
  endif()
  target_link_libraries(${target} PUBLIC ${COMPONENT_DEPS} PRIVATE ${COMPONENT_PRIVATE_DEPS})
  target_compile_features(${target} PUBLIC cxx_std_20)
  qor_apply_compile_options(${target})
  set(QOR_LAYER_TARGETS ${QOR_LAYER_TARGETS} ${target} CACHE INTERNAL "")
endfunction()
