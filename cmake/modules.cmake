# add_vessel_module(NAME SOURCES...): a plug-in library named exactly NAME
# (no lib prefix) that exports only what its code marks for export, built on
# the common frame and the airframe, importing the host interface from the host
# library.
function(add_vessel_module name)
  add_library(${name} MODULE ${ARGN} $<TARGET_OBJECTS:tavrin_common> $<TARGET_OBJECTS:airframe>)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/common)
  target_link_libraries(${name} PRIVATE vhost)
  if(NOT WIN32)
    # Keep nothing of a static library visible, and resolve every symbol now.
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)
  endif()
endfunction()
