# cmake -DPAGE_SOURCE=<ui folder> -DPAGE_DEST=<bundle>/Contents/Resources/ui
#       -DSOURCE_ROOT=<repository> -P page_install.cmake
#
# Copies the editor page into the bundle and writes its manifest.json: when it
# was built (SOURCE_DATE_EPOCH when set), from which revision, and one SHA-256
# over every page file's name and SHA-256, in name order.
file(REMOVE_RECURSE "${PAGE_DEST}")
file(MAKE_DIRECTORY "${PAGE_DEST}")
file(GLOB_RECURSE files RELATIVE "${PAGE_SOURCE}" "${PAGE_SOURCE}/*")
list(REMOVE_ITEM files "manifest.json")
list(SORT files)
set(listing "")
foreach(f IN LISTS files)
  get_filename_component(dir "${PAGE_DEST}/${f}" DIRECTORY)
  file(COPY "${PAGE_SOURCE}/${f}" DESTINATION "${dir}")
  file(SHA256 "${PAGE_SOURCE}/${f}" digest)
  string(APPEND listing "${f} ${digest}\n")
endforeach()
string(SHA256 pageDigest "${listing}")

string(TIMESTAMP built "%Y-%m-%dT%H:%M:%SZ" UTC)
set(revision "unknown")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_ROOT}" rev-parse --short=12 HEAD
    OUTPUT_VARIABLE out RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(revision "${out}")
  endif()
endif()
file(WRITE "${PAGE_DEST}/manifest.json"
  "{\n  \"buildTime\": \"${built}\",\n  \"sourceRevision\": \"${revision}\",\n  \"sha256\": \"${pageDigest}\"\n}\n")
