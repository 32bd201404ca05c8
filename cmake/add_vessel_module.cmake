# add_vessel_module(NAME SOURCES... [VERSION_DATE "Mmm dd yyyy"])
#
# A vessel module: a plug-in library named exactly NAME (no lib prefix) that
# exports only what its code marks for export (MODULE_EXPORT: ovcInit and
# ovcExit) and what the entry glue adds (GetModuleVersion), built on the
# entry glue (vhost::entry) and importing the host interface from the host
# library (vhost::vhost). GetModuleVersion answers what the host's Date2Int
# makes of VERSION_DATE, a date such as "Apr 25 2006" (day 1 to 9 written
# " 5" or "05"); without one, the day the module is compiled (__DATE__).
#
# The same function builds this project's modules and, from the installed
# package (find_package(vhost CONFIG REQUIRED)), anyone else's.
function(add_vessel_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_DATE" "")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_vessel_module(${name}): no source files")
  endif()
  if("VERSION_DATE" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "add_vessel_module(${name}): VERSION_DATE needs a date such as \"Apr 25 2006\"")
  endif()
  if(DEFINED arg_VERSION_DATE)
    # Checked in full: the text becomes a string in a generated source.
    set(month "Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec")
    if(NOT arg_VERSION_DATE MATCHES "^(${month}) ( [1-9]|0[1-9]|[12][0-9]|3[01]) [0-9][0-9][0-9][0-9]$")
      message(FATAL_ERROR "add_vessel_module(${name}): VERSION_DATE \"${arg_VERSION_DATE}\" "
                          "is no date such as \"Apr 25 2006\" (Mmm dd yyyy)")
    endif()
    set(date "\"${arg_VERSION_DATE}\"")
  else()
    set(date "__DATE__")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_version_date.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// Written by add_vessel_module: the date of ${name}'s version, which the
// entry glue hands to the host's Date2Int.
extern const char kVesselModuleVersionDate[];
const char kVesselModuleVersionDate[] = @date@;
" @ONLY)

  add_library(${name} MODULE ${arg_UNPARSED_ARGUMENTS} ${source})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE vhost::entry vhost::vhost)
  if(NOT WIN32)
    # Keep nothing of a static library visible, and resolve every symbol now;
    # except under clang's sanitizers, whose runtime only the program links,
    # so that a module's references to it stay open until it is loaded.
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize="))
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
  endif()
endfunction()
