# SPDX-License-Identifier: Apache-2.0
# A library for each layer of the source tree. Each compiles against a view
# of the tree that holds only its own folder and the folders below it, so an
# include that points up does not compile: the build refuses the arrow.
#   zor_layer(NAME SOURCES file... [BELOW folder...] [LINKS library...])
# BELOW names every folder the layer may include from (the direct ones and
# theirs); LINKS the layers it links, the direct ones only.
function(zor_layer name)
  cmake_parse_arguments(layer "" "" "SOURCES;BELOW;LINKS" ${ARGN})
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${name} ${layer_BELOW})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  add_library(zor_${name} STATIC ${layer_SOURCES})
  target_include_directories(zor_${name} PRIVATE ${view})
  target_link_libraries(zor_${name} PUBLIC ${layer_LINKS})
  set_target_properties(zor_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(TARGET zor_${name} PROPERTY zor_view ${view})
endfunction()
