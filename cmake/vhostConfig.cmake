# The installed stand-in host, for a vessel module of one's own:
#
#   find_package(vhost CONFIG REQUIRED)
#   add_vessel_module(mymodule mymodule.cpp VERSION_DATE "Jun 01 2024")
#
# vhost::vhost         the host library, with the interface header oapi.h
# vhost::entry         the modules' entry glue (library entry point, GetModuleVersion)
# vhost::vessel-host   the headless host program, to validate and fly a module
# add_vessel_module()  see add_vessel_module.cmake beside this file
include(${CMAKE_CURRENT_LIST_DIR}/vhostTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/add_vessel_module.cmake)
