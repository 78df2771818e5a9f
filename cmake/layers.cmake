# SPDX-License-Identifier: Apache-2.0
# A library for each layer of the source tree. Each compiles against a view
# of the tree that holds only its own folder and the folders below it, so an
# include that points up does not compile: the build refuses the arrow.
#   zor_layer(NAME SOURCES file... [BELOW folder...] [LINKS library...])
# BELOW names every folder the layer may include from (the direct ones and
# theirs); LINKS the layers it links, the direct ones only.
# The hardening that Debian's dpkg-buildflags gives with hardening=+all
# (ctest packaging compares), and the stack-clash and control-flow
# protections that newer Debian releases add: for every target that ships,
# the libraries of the layers as much as the tool. A protection exists on
# some architectures only (-fcf-protection on x86, -mbranch-protection on
# arm64), so each is given where the compiler takes it, as dpkg-buildflags
# does. Not under the sanitizers, whose runtime _FORTIFY_SOURCE stands in
# the way of.
# clang takes a flag of another target with a warning only: warnings fail
# the check.
include(CheckCXXCompilerFlag)
set(zor_hardening -Wformat -Werror=format-security -Wdate-time)
set(CMAKE_REQUIRED_FLAGS -Werror)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
    -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "zor_takes${flag}" taken)
  check_cxx_compiler_flag(${flag} ${taken})
  if(${taken})
    list(APPEND zor_hardening ${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)

function(zor_harden target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE ${zor_hardening})
  if(NOT ZOR_SANITIZE AND NOT ZOR_FUZZ)
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
endfunction()

function(zor_layer name)
  cmake_parse_arguments(layer "" "" "SOURCES;BELOW;LINKS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  # Made anew, so that a folder a layer no longer sees is gone from its view.
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${name} ${layer_BELOW})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  add_library(zor_${name} STATIC ${layer_SOURCES})
  target_include_directories(zor_${name} PRIVATE ${view})
  target_link_libraries(zor_${name} PUBLIC ${layer_LINKS})
  zor_harden(zor_${name})
  set_property(TARGET zor_${name} PROPERTY zor_view ${view})
endfunction()
