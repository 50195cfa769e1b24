# Fails when an object file defines a weak function, as every inline or
# template function of external linkage is: the linker keeps one copy of such
# a function for the whole program, so code built for one ISA could end up
# called from a unit built for another, and run where the CPU lacks the
# instructions. (Weak data, such as the unwinder's personality reference, is
# no code and may be shared.)
#   cmake -DNM=<path> -DOBJECTS=<a.o;b.o;...> -P CheckLocalCode.cmake
foreach(var NM OBJECTS)
  if(NOT ${var})
    message(FATAL_ERROR "CheckLocalCode.cmake needs -D${var}=...")
  endif()
endforeach()

set(found "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NM}" -C --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* W [^\n]*" shared "${symbols}")
  foreach(line IN LISTS shared)
    string(APPEND found "\n  ${object}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "symbols the linker may take from another unit:${found}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} objects keep their code to themselves")
