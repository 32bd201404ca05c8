# Settings of the cross-build for Windows (see the mingw-w64-*.cmake toolchain
# files): where the binaries go, how they run under Wine, and the header-only
# packages taken from the build machine.

# Programs and DLLs in one directory, so that the Windows loader finds the host
# library and the modules beside the test program.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Wine runs the programs in a prefix of this build's own, quietly, without the
# installers of the .NET and HTML engines that a new prefix would ask for.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TAVRIN_WINE_PROGRAM ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(TAVRIN_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  set(TAVRIN_WINE_RESTARTS ${PROJECT_BINARY_DIR}/wine-restarts.log)
  find_program(TAVRIN_WINESERVER NAMES wineserver REQUIRED)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${PROJECT_BINARY_DIR}/wine-run
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()

# tavrin_header_only_package(TARGET HEADER [SUFFIX]): an imported target for a
# header-only package of the build machine, e.g. nlohmann/json.hpp; SUFFIX is
# the folder under the include directory that the package's headers lie in,
# if any (eigen3 for Eigen/Core). Only the package's own folder is put on the
# include path (through a link in the build tree), never the build machine's
# whole include directory.
function(tavrin_header_only_package target header)
  string(REGEX REPLACE "/.*" "" folder "${header}")
  find_path(TAVRIN_HEADERS_${folder} ${header} PATH_SUFFIXES ${ARGN} NO_CMAKE_FIND_ROOT_PATH
            REQUIRED)
  set(include ${PROJECT_BINARY_DIR}/header-only)
  file(MAKE_DIRECTORY ${include})
  if(NOT EXISTS ${include}/${folder})
    file(CREATE_LINK ${TAVRIN_HEADERS_${folder}}/${folder} ${include}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include})
endfunction()
