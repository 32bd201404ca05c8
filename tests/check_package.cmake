# Makes the package with CPACK from CONFIG in the scratch directory DIR and
# fails unless its name says that it is built for the stand-in host HOST by
# MinGW-w64, it holds exactly the files in EXPECTED (comma-separated, sorted),
# each DLL among them still exporting GetModuleVersion, ovcExit and ovcInit and
# importing only from HOST and the system (see check_exports.cmake), and its
# README.txt says what they are built against.
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(GLOB zips ${DIR}/*.zip)
list(LENGTH zips count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made [${zips}]:\n${out}")
endif()
get_filename_component(host_name ${HOST} NAME_WE)
if(NOT zips MATCHES "-win(32|64)-${host_name}-mingw\\.zip$")
  message(FATAL_ERROR "${zips}: the name does not say it is built for ${host_name} by MinGW-w64")
endif()
set(unpacked ${DIR}/unpacked)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zips} WORKING_DIRECTORY ${unpacked}
                RESULT_VARIABLE rc)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${unpacked} ${unpacked}/*)
list(SORT files)
string(REPLACE "," ";" expected "${EXPECTED}")
if(NOT rc EQUAL 0 OR NOT files STREQUAL expected)
  message(FATAL_ERROR "${zips} holds [${files}], expected [${expected}]")
endif()
file(READ ${unpacked}/README.txt readme)
if(NOT readme MATCHES "against[ \n]vhost.dll" OR NOT readme MATCHES "not built for the simulator")
  message(FATAL_ERROR "${zips}: README.txt does not say what the DLLs are built against")
endif()
list(FILTER files INCLUDE REGEX "\\.dll$")
foreach(file IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIBRARY=${unpacked}/${file}
                          -DEXPECTED=GetModuleVersion,ovcExit,ovcInit
                          -DOBJDUMP=${OBJDUMP} -DHOST=${HOST}
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} in ${zips} is no deliverable as built")
  endif()
endforeach()
message(STATUS "${zips} holds exactly [${files}]")
