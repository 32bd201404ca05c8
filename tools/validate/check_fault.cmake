# Flies one vessel of a fault module under `vessel-host run --trace`, in a
# folder of its own, then applies `vessel-host check` to the trace and prints
# what it said and its exit status. The run itself may fail: a module that
# crashes it leaves a trace cut short, which is what check is to find.
#   cmake -DVESSEL_HOST=... -DMODULE=.../fault_X.so [-DOPTIONS="..."] -P check_fault.cmake
execute_process(COMMAND mktemp -d -t check_fault.XXXXXX OUTPUT_VARIABLE dir
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "cannot make a folder for the test")
endif()
get_filename_component(module_dir "${MODULE}" DIRECTORY)
get_filename_component(module_name "${MODULE}" NAME_WE)
file(WRITE "${dir}/config/f.cfg" "ClassName = f\nModule = ${module_name}\n")
# The vessel deletes itself in clbkPostCreation: created for step 1 and
# deleted at the end of the step, it takes a key press and steps once; the
# vessels of the faults that hide behind one condition live on, for as many
# steps as the options give.
file(WRITE "${dir}/fault.toml" [=[
[simulation]
steps = 2
step_size = 0.1

[[create]]
name = "f"
class = "f"
step = 1
state = { position = [6771000.0, 0.0, 0.0], velocity = [0.0, 7672.6, 0.0] }

[[key]]
vessel = "f"
step = 1
code = 2
action = "press"
]=])
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND "${VESSEL_HOST}" run "${dir}/fault.toml" --trace "${dir}/trace.jsonl"
                        --config "${dir}/config" --modules "${module_dir}" --delete end-of-step
                        ${options}
                RESULT_VARIABLE ran OUTPUT_VARIABLE run_output ERROR_VARIABLE run_errors
                TIMEOUT 60)
execute_process(COMMAND "${VESSEL_HOST}" check "${dir}/trace.jsonl"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${dir}")
message("run: ${ran}\n${run_errors}check:\n${output}${errors}check exited ${status}")
