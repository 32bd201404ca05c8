# The Linux package as a user of it meets it: made by CPack from CONFIG,
# unpacked in a folder of this test's own, its program flies the default
# SCENARIO with its own modules and class configurations; then a module of
# one's own (the project in EXAMPLE) is built against it with GENERATOR, CXX,
# CXX_FLAGS and LINK_FLAGS, and the package's program validates it and flies
# it, the module answering with the version date it chose.
cmake_policy(VERSION 3.25)

execute_process(COMMAND mktemp -d /tmp/own_module_test_XXXXXX OUTPUT_VARIABLE work
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make a scratch folder")
endif()

# Runs a command; fails with its output unless it exits 0. The output is left
# in `out`.
function(run what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE o ERROR_VARIABLE o RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} (${work} kept): exit ${rc}\n${ARGN}\n${o}")
  endif()
  set(out "${o}" PARENT_SCOPE)
endfunction()
function(expect what pattern)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${what} (${work} kept): \"${pattern}\" not in\n${out}")
  endif()
endfunction()

run("cpack" ${CPACK} -G TGZ --config ${CONFIG} -B ${work}/pack)
file(GLOB tgz ${work}/pack/*.tar.gz)
list(LENGTH tgz count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made [${tgz}], one .tar.gz expected (${work} kept)")
endif()
file(MAKE_DIRECTORY ${work}/unpacked)
run("unpacking" ${CMAKE_COMMAND} -E chdir ${work}/unpacked ${CMAKE_COMMAND} -E tar xf ${tgz})
file(GLOB root ${work}/unpacked/*)
foreach(file vessel-host lib/libvhost.so include/vhost/oapi.h Modules/tavrin_tmp.so
             Modules/tavrin_dov.so Config/tavrin_stack.cfg lib/cmake/vhost/vhostConfig.cmake)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the package lacks ${file} (${work} kept)")
  endif()
endforeach()
set(host ${root}/vessel-host)

# The program finds its host library in the package, not in the build.
run("ldd" ldd ${host})
expect("the program's host library" "libvhost.so => ${root}/lib/libvhost.so")
run("the package's program on the default scenario" ${host} run ${SCENARIO})
expect("the default scenario" "stack split into tavrin_qel, tavrin_dov, tavrin\n")

# A module of one's own, built against the package alone.
run("configuring the example module" ${CMAKE_COMMAND} -S ${EXAMPLE} -B ${work}/build
    -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_MODULE_LINKER_FLAGS=${LINK_FLAGS}" -DCMAKE_PREFIX_PATH=${root})
run("building the example module" ${CMAKE_COMMAND} --build ${work}/build)
set(module ${work}/build/probe.so)
run("validating the example module" ${host} validate --seed 1 --config ${EXAMPLE}/Config ${module})
expect("the validation" "class probe\n")
expect("the validation" "all checks passed for 1 module")
run("flying the example module" ${host} run ${EXAMPLE}/drop.toml --modules ${work}/build
    --config ${EXAMPLE}/Config --trace ${work}/trace.jsonl)
expect("the flight" "step 143: probe touched down: t 14.27")
file(READ ${work}/trace.jsonl out)
expect("the journal" "\"op\":\"Date2Int\",\"vessel\":null,\"vid\":null,\"args\":\\[\"Jun 01 2024\"\\]")

file(REMOVE_RECURSE ${work})
