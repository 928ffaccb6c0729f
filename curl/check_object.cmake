# Checks the curl.library object after the link (cmake -DOBJECT=<file> -DREADELF=<readelf>
# -DNM=<nm> -P check_object.cmake). Per-task instances copy its writable segment and
# relocate the copy, so the object must be: without a TLS segment of its own, without
# text relocations, bound at load (no lazy binding writes the GOT later), exporting
# nothing but __abox__, and taking no memory from the C library's allocator directly.
# A failure removes the object and fails the build.
function(fail reason)
  file(REMOVE ${OBJECT})
  message(FATAL_ERROR "curl.library: ${reason}")
endfunction()

execute_process(COMMAND ${READELF} -lW ${OBJECT} OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("readelf -l failed")
endif()
if(segments MATCHES "\n +TLS ")
  fail("it has a TLS segment")
endif()

execute_process(COMMAND ${READELF} -dW ${OBJECT} OUTPUT_VARIABLE dynamic)
if(dynamic MATCHES "TEXTREL")
  fail("it has text relocations")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  fail("it is not bound at load (-z now)")
endif()
if(dynamic MATCHES "\\(RELR")
  fail("packed relative relocations are not read by the instance copy")
endif()

# Defined dynamic symbols: Ndx is a section number, not UND.
execute_process(COMMAND ${READELF} --dyn-syms -W ${OBJECT} OUTPUT_VARIABLE symbols)
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK|GNU_UNIQUE) +(DEFAULT|PROTECTED) +([0-9]+) +([^ @]+)")
    if(NOT CMAKE_MATCH_4 STREQUAL "__abox__")
      fail("it exports ${CMAKE_MATCH_4}")
    endif()
  endif()
endforeach()

# Everything the libraries inside allocate must reach the shell's malloc: no import of
# the C library's allocator, nor of a call that returns memory of it to be freed.
execute_process(COMMAND ${NM} -D --undefined-only ${OBJECT} OUTPUT_VARIABLE imports)
foreach(name malloc calloc realloc free strdup strndup reallocarray posix_memalign aligned_alloc memalign
             valloc pvalloc asprintf vasprintf getline getdelim open_memstream realpath
             canonicalize_file_name get_current_dir_name tempnam wcsdup scandir
             abort exit)
  if(imports MATCHES "[ \n]U ${name}(@|\n)")
    fail("it imports ${name} from the C library")
  endif()
endforeach()
