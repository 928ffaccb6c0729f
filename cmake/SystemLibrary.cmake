# add_system_library(<target> FILE <name.library> [ENTRY <function>] SOURCES ...)
# A library that programs open by name: a host shared object called exactly as the
# library, in the LIBS: folder of the build tree. Only the loader's entry symbols are
# exported (the code marks them with HOSTOS_EXPORT). ENTRY names the program entry
# point a file started as a program runs (HOSTOS_NO_EXECUTE of hostos/prim.h).
function(add_system_library target)
  cmake_parse_arguments(ARG "" "FILE;ENTRY" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${ARG_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${HOSTOS_LIBS_DIR}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE hostos)
  target_link_options(${target} PRIVATE -Wl,-z,now -Wl,-z,defs)
  if(ARG_ENTRY)
    target_link_options(${target} PRIVATE -Wl,-e,${ARG_ENTRY})
  endif()
endfunction()

# add_host_test(<target> [TSAN] [TIMEOUT seconds] SOURCES ... LIBS ... DEPENDS ...)
# A GoogleTest program whose tests see the build tree's LIBS: folder. TSAN labels its
# tests "tsan": the ThreadSanitizer build runs only those. TIMEOUT ends a test that
# takes longer (one that waits on a server, say).
function(add_host_test target)
  cmake_parse_arguments(ARG "TSAN" "TIMEOUT" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} hostos test_support GTest::gtest GTest::gtest_main Threads::Threads)
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  set(labels)
  if(ARG_TSAN)
    set(labels LABELS tsan)
  endif()
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "HOSTOS_LIBS=${HOSTOS_LIBS_DIR}" ${labels} ${timeout})
endfunction()
