# What the check scripts run with `cmake -P` share: their -D arguments, the
# pinned LLVM 14 tool and the files git tracks.

# Stops unless every variable named after `script` was given.
function(tevlo_check_needs script)
  foreach(var IN LISTS ARGN)
    if(NOT ${var})
      message(FATAL_ERROR "${script} needs -D${var}=...")
    endif()
  endforeach()
endfunction()

# Stops unless `tool` is version 14 of `name`: other versions format and
# report some constructs differently.
function(tevlo_check_llvm_14 tool name what)
  execute_process(COMMAND "${tool}" --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT version MATCHES "version 14\\.")
    message(FATAL_ERROR "${what} needs ${name} 14 (found: ${version}); run scripts/setup.sh")
  endif()
endfunction()

# The tracked files of `source_dir` that match the pathspecs after `what`.
function(tevlo_tracked_files out git source_dir what)
  execute_process(
    COMMAND "${git}" -C "${source_dir}" ls-files -- ${ARGN}
    OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ls-files failed in ${source_dir}: ${what} needs a git checkout")
  endif()
  string(STRIP "${listed}" listed)
  string(REPLACE "\n" ";" files "${listed}")
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
