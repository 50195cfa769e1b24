# fdlibm's elementary functions, from the C ports that npm delivers into
# third_party/fdlibm/node_modules (the set-up step installs them from the
# committed lock file). Each package's manifest.json names, for its `build`
# configuration, the C sources, the include folder and the packages it needs;
# this file walks that graph from the functions the runtime wraps and compiles
# every source it reaches into one static library, `tevlo_fdlibm`.
#
# Only plain C sources are taken: the Node add-on files (addon.c) and the
# `napi` glue packages are skipped, since nothing here runs under node.

get_filename_component(TEVLO_FDLIBM_DIR "${CMAKE_CURRENT_LIST_DIR}/../third_party/fdlibm" ABSOLUTE)
set(TEVLO_FDLIBM_MODULES "${TEVLO_FDLIBM_DIR}/node_modules")

# The functions the runtime wraps; everything else comes in as a dependency.
# asin, acos, atan, atan2, sinh and cosh are not among them: their npm ports
# follow Cephes, not fdlibm, so the runtime carries fdlibm's algorithms itself.
set(TEVLO_FDLIBM_ROOTS cos exp expm1 kernel-tan ln log10 log1p log2 pow rempio2 sin)

set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${TEVLO_FDLIBM_DIR}/package-lock.json")

set(_fdlibm_hint "run scripts/setup.sh (it installs them with npm ci from the committed lock file)")
if(NOT EXISTS "${TEVLO_FDLIBM_MODULES}/@stdlib")
  message(FATAL_ERROR
    "fdlibm sources are missing: ${TEVLO_FDLIBM_MODULES} does not exist.\n"
    "To install them, ${_fdlibm_hint}")
endif()
if(EXISTS "${TEVLO_FDLIBM_MODULES}/.package-lock.json"
   AND "${TEVLO_FDLIBM_DIR}/package-lock.json" IS_NEWER_THAN "${TEVLO_FDLIBM_MODULES}/.package-lock.json")
  message(WARNING "third_party/fdlibm/node_modules is older than package-lock.json; ${_fdlibm_hint}")
endif()

# Finds the folder of package NAME as node resolves it from FROM_DIR: the
# package's own node_modules first, then the top-level one.
function(_fdlibm_locate name from_dir out_var)
  foreach(candidate "${from_dir}/node_modules/${name}" "${TEVLO_FDLIBM_MODULES}/${name}")
    if(EXISTS "${candidate}/package.json")
      set(${out_var} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "fdlibm package ${name} is not installed; ${_fdlibm_hint}")
endfunction()

# Index of the configuration that a manifest's top-level "options" select
# (for these manifests: task "build", sometimes wasm false); -1 when none.
function(_fdlibm_pick_conf manifest out_var)
  set(${out_var} -1 PARENT_SCOPE)
  string(JSON n_confs LENGTH "${manifest}" confs)
  string(JSON n_opts ERROR_VARIABLE err LENGTH "${manifest}" options)
  if(err)
    set(n_opts 0)
  endif()
  math(EXPR last_conf "${n_confs} - 1")
  foreach(i RANGE ${last_conf})
    set(matches TRUE)
    if(n_opts GREATER 0)
      math(EXPR last_opt "${n_opts} - 1")
      foreach(j RANGE ${last_opt})
        string(JSON key MEMBER "${manifest}" options ${j})
        string(JSON want GET "${manifest}" options "${key}")
        string(JSON have ERROR_VARIABLE err GET "${manifest}" confs ${i} "${key}")
        if(err OR NOT have STREQUAL want)
          set(matches FALSE)
          break()
        endif()
      endforeach()
    endif()
    if(matches)
      set(${out_var} ${i} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Reads the string array FIELD of configuration CONF into OUT_VAR.
function(_fdlibm_conf_list manifest conf field out_var)
  set(items "")
  string(JSON n ERROR_VARIABLE err LENGTH "${manifest}" confs ${conf} ${field})
  if(NOT err AND n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(k RANGE ${last})
      string(JSON item GET "${manifest}" confs ${conf} ${field} ${k})
      list(APPEND items "${item}")
    endforeach()
  endif()
  set(${out_var} "${items}" PARENT_SCOPE)
endfunction()

set(_fdlibm_queue "")
foreach(root IN LISTS TEVLO_FDLIBM_ROOTS)
  _fdlibm_locate("@stdlib/math-base-special-${root}" "${TEVLO_FDLIBM_MODULES}" dir)
  list(APPEND _fdlibm_queue "${dir}")
endforeach()

set(_fdlibm_seen "")
set(_fdlibm_sources "")
set(_fdlibm_includes "")
while(_fdlibm_queue)
  list(POP_FRONT _fdlibm_queue pkg_dir)
  if(pkg_dir IN_LIST _fdlibm_seen)
    continue()
  endif()
  list(APPEND _fdlibm_seen "${pkg_dir}")
  if(NOT EXISTS "${pkg_dir}/manifest.json")
    message(FATAL_ERROR "fdlibm package ${pkg_dir} has no manifest.json; ${_fdlibm_hint}")
  endif()
  file(READ "${pkg_dir}/manifest.json" manifest)
  _fdlibm_pick_conf("${manifest}" conf)
  if(conf LESS 0)
    message(FATAL_ERROR "fdlibm package ${pkg_dir}: its manifest has no build configuration")
  endif()

  _fdlibm_conf_list("${manifest}" ${conf} src srcs)
  foreach(src IN LISTS srcs)
    get_filename_component(src_name "${src}" NAME)
    if(src_name STREQUAL "addon.c")
      continue()
    endif()
    get_filename_component(src_path "${src}" ABSOLUTE BASE_DIR "${pkg_dir}")
    if(NOT EXISTS "${src_path}")
      message(FATAL_ERROR "fdlibm source ${src_path} is missing; ${_fdlibm_hint}")
    endif()
    list(APPEND _fdlibm_sources "${src_path}")
  endforeach()

  _fdlibm_conf_list("${manifest}" ${conf} include incs)
  foreach(inc IN LISTS incs)
    get_filename_component(inc_path "${inc}" ABSOLUTE BASE_DIR "${pkg_dir}")
    list(APPEND _fdlibm_includes "${inc_path}")
  endforeach()

  _fdlibm_conf_list("${manifest}" ${conf} dependencies deps)
  foreach(dep IN LISTS deps)
    if(dep MATCHES "napi")
      continue()
    endif()
    _fdlibm_locate("${dep}" "${pkg_dir}" dep_dir)
    list(APPEND _fdlibm_queue "${dep_dir}")
  endforeach()
endwhile()

list(REMOVE_DUPLICATES _fdlibm_sources)
list(REMOVE_DUPLICATES _fdlibm_includes)
list(LENGTH _fdlibm_seen _fdlibm_count)
list(LENGTH _fdlibm_sources _fdlibm_source_count)
message(STATUS "fdlibm: ${_fdlibm_source_count} C sources from ${_fdlibm_count} packages")

add_library(tevlo_fdlibm STATIC ${_fdlibm_sources})
set_target_properties(tevlo_fdlibm PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  # Only the runtime's fdlibm_* wrappers are exports; the ports' own names stay
  # inside whatever shared object links them.
  C_VISIBILITY_PRESET hidden)
target_include_directories(tevlo_fdlibm SYSTEM PUBLIC ${_fdlibm_includes})
# Third-party code: its warnings are not ours to fix. fdlibm builds exponents
# by shifting negative ints left (n << 20), which GCC and Clang define as the
# two's-complement shift; the sanitizer build would otherwise stop there.
target_compile_options(tevlo_fdlibm PRIVATE -w -ffp-contract=off -fno-sanitize=shift-base)
# The ports call the C library's sqrt, floor and the like (their manifests ask for -lm).
target_link_libraries(tevlo_fdlibm PUBLIC m)
