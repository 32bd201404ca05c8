# Makes the package with CPACK from CONFIG in the scratch directory DIR and
# fails unless it holds exactly the files in EXPECTED (comma-separated,
# sorted), each DLL among them still exporting GetModuleVersion, ovcExit and
# ovcInit and importing only from HOST and the system (see check_exports.cmake).
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${DIR})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(GLOB zips ${DIR}/*.zip)
list(LENGTH zips count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made [${zips}]:\n${out}")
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
