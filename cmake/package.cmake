# What `cmake --install` lays out and CPack packs.
#
# Linux: the headless host as a folder that works wherever it lands, laid out
# as the simulator keeps its own (the program, its module folder and its class
# configurations side by side), with what a module of one's own is built
# from:
#
#   vessel-host                    the program (finds lib/ through $ORIGIN)
#   Modules/tavrin_tmp.so, ...     the module folder
#   Config/*.cfg                   the class configurations
#   lib/libvhost.so                the stand-in host library
#   include/vhost/oapi.h           the host interface a module is written to
#   lib/vhost/                     the modules' entry glue (vhost::entry)
#   lib/cmake/vhost/               find_package(vhost CONFIG) and add_vessel_module
#
# Windows: the two module DLLs in Modules/, with a text that says what they
# were built against.

include(CMakePackageConfigHelpers)

set(CPACK_PACKAGE_NAME tavrin)
set(CPACK_PACKAGE_VENDOR "the tavrin project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Vessel modules tavrin_tmp and tavrin_dov with the stand-in host vessel-host")

if(WIN32)
  install(TARGETS tavrin_tmp tavrin_dov LIBRARY DESTINATION Modules RUNTIME DESTINATION Modules)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows-package.txt DESTINATION . RENAME README.txt)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arch win64)
  else()
    set(arch win32)
  endif()
  # The name says what the DLLs are built for: the stand-in host, by MinGW-w64.
  set(CPACK_PACKAGE_FILE_NAME tavrin-${PROJECT_VERSION}-${arch}-vhost-mingw)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

# A folder of its own by default, since the layout is an application's.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/vhost CACHE PATH "Install folder" FORCE)
endif()

set_target_properties(tavrin_tmp tavrin_dov PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS tavrin_tmp tavrin_dov LIBRARY DESTINATION Modules)
install(TARGETS vhost EXPORT vhost LIBRARY DESTINATION lib)
install(TARGETS vhost_entry EXPORT vhost OBJECTS DESTINATION lib/vhost)
install(FILES ${PROJECT_SOURCE_DIR}/common/oapi.h DESTINATION include/vhost)
if(TAVRIN_TOOLS)
  set_target_properties(vessel-host PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
  install(TARGETS vessel-host EXPORT vhost RUNTIME DESTINATION .)
  file(GLOB class_configs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.cfg)
  install(FILES ${class_configs} DESTINATION Config)
endif()

install(EXPORT vhost NAMESPACE vhost:: FILE vhostTargets.cmake DESTINATION lib/cmake/vhost)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vhostConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vhostConfig.cmake
              ${CMAKE_CURRENT_LIST_DIR}/add_vessel_module.cmake
              ${PROJECT_BINARY_DIR}/vhostConfigVersion.cmake
        DESTINATION lib/cmake/vhost)

set(CPACK_PACKAGE_FILE_NAME tavrin-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR TGZ)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
