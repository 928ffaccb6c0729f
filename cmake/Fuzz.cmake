# Fuzz targets on clang's libFuzzer, under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# A tree configured with HOSTOS_FUZZ=ON (and clang as its compilers) builds every target
# with coverage instrumentation and both sanitizers; the target fuzz_targets builds just
# the fuzz programs and what they link. Each run is a ctest test labelled "fuzz" that
# fuzzes for a bounded number of seconds and fails on the first crash, sanitizer report,
# hang or runaway memory. In other trees the functions below add nothing.
#
#   add_fuzz_target(<target> SOURCES ... [LIBS ...] [SEEDS <dir>] [NO_DEFAULT_RUN])
#     A program with LLVMFuzzerTestOneInput, and unless NO_DEFAULT_RUN its run
#     fuzz.<target>. SEEDS names a folder of seed inputs; new inputs go to a corpus
#     folder in the build tree, and an input that fails to a crashes folder beside it.
#   add_fuzz_run(<target> <name> [SECONDS <n>] [ENVIRONMENT VAR=value ...])
#     One more run of a fuzz program, fuzz.<target>.<name>, e.g. with the variable that
#     selects what it fuzzes.
option(HOSTOS_FUZZ "Build the fuzz targets (clang's libFuzzer with ASan and UBSan)" OFF)
set(HOSTOS_FUZZ_SECONDS 4 CACHE STRING "How long each fuzz run lasts, in seconds")

if(HOSTOS_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HOSTOS_FUZZ needs clang as the C and C++ compiler")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_targets)
endif()

function(add_fuzz_run target name)
  if(NOT HOSTOS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SECONDS" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS ${HOSTOS_FUZZ_SECONDS})
  endif()
  if(name STREQUAL "")
    set(test fuzz.${target})
  else()
    set(test fuzz.${target}.${name})
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${test})
  set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/crashes/${test})
  file(MAKE_DIRECTORY ${corpus} ${artifacts})
  get_target_property(seeds ${target} HOSTOS_FUZZ_SEEDS)
  if(NOT seeds)
    set(seeds "")
  endif()
  add_test(NAME ${test}
    COMMAND ${target} -max_total_time=${ARG_SECONDS} -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix=${artifacts}/ ${corpus} ${seeds})
  math(EXPR limit "${ARG_SECONDS} + 120")
  set_tests_properties(${test} PROPERTIES LABELS fuzz TIMEOUT ${limit}
    ENVIRONMENT "HOSTOS_LIBS=${HOSTOS_LIBS_DIR};HOSTOS_DEBUG=;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;${ARG_ENVIRONMENT}")
endfunction()

function(add_fuzz_target target)
  if(NOT HOSTOS_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_DEFAULT_RUN" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} hostos)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${target})
  if(ARG_SEEDS)
    get_filename_component(seeds ${ARG_SEEDS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES HOSTOS_FUZZ_SEEDS ${seeds})
  endif()
  if(NOT ARG_NO_DEFAULT_RUN)
    add_fuzz_run(${target} "")
  endif()
endfunction()
