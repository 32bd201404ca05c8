# The validator of vessel-host. The program replaces the global allocation
# functions and exports them, so that the modules it loads allocate through
# them; it binds the watched module's references to them to entry points of
# its own, so that it can count, watch and fail the module's allocations.
target_sources(vessel-host PRIVATE validate.cpp validate_run.cpp validate_alloc.cpp)
set_target_properties(vessel-host PROPERTIES ENABLE_EXPORTS ON)

if(TAVRIN_TESTS)
  enable_testing()
  foreach(module tavrin_tmp tavrin_dov)
    add_test(NAME validate.${module}
             COMMAND vessel-host validate --seed 1 --config ${PROJECT_SOURCE_DIR}/examples
                     $<TARGET_FILE:${module}>)
  endforeach()
endif()

# Modules with one fault each, and what the validator must say of them; the
# module without a fault must pass every check.
if(TAVRIN_TESTS)
  set(faults
    none               "all checks passed"
    optimised          "all checks passed"
    nan                "FAIL  journal: every double handed to the host finite"
    call_after_delete  "FAIL  journal: no call after a deletion request"
    stale_handle       "FAIL  journal: no call on a vessel after it was destroyed"
    leak               "FAIL  journal: every object that ovcInit returned freed by ovcExit"
    load_leak          "FAIL  heap in use steady"
    zero_version       "FAIL  version kept once non-zero"
    throwing_new       "FAIL  no exception leaves the module"
    null_keystate      "FAIL  no crash and no hang: [^\n]*(signal|exited with status)"
    delete_as_base     "FAIL  no crash and no hang"
    hang               "FAIL  no crash and no hang: [^\n]*no answer within 1 s"
    alarm_blocked      "FAIL  no crash and no hang: [^\n]*no answer within 1 s"
    background         "FAIL  leaves no process behind: [^\n]*seed [0-9]+: a process it started outlived it"
    escaped_background "FAIL  leaves no process behind: [^\n]*seed [0-9]+: a process it started left its process group"
    kill_group         "FAIL  no crash and no hang: [^\n]*seed [0-9]+: killed by signal 9")
  while(faults)
    list(POP_FRONT faults fault expected)
    add_library(fault_${fault} MODULE validate_faults.cpp)
    set_target_properties(fault_${fault} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
    string(TOUPPER ${fault} macro)
    target_compile_definitions(fault_${fault} PRIVATE FAULT_${macro})
    target_link_libraries(fault_${fault} PRIVATE vhost)
    if(fault STREQUAL "optimised")
      target_compile_options(fault_${fault} PRIVATE -O2)
    endif()
    # A child that hangs is given up after the timeout: short for the one
    # that does, ample for the others on a slow machine.
    set(timeout 60)
    if(fault MATCHES "^(hang|alarm_blocked)$")
      set(timeout 1)
    endif()
    add_test(NAME validate.finds.${fault}
             COMMAND vessel-host validate --seed 1 --runs 8 --load-cycles 300 --timeout ${timeout}
                     --max-alloc-failures 4 $<TARGET_FILE:fault_${fault}>)
    # A validator that waits on a module is failed, not waited for.
    set_tests_properties(validate.finds.${fault} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}"
                                                            TIMEOUT 120)
  endwhile()
endif()
