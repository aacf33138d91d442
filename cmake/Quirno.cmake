# quirno_layer(<target> <sources>...)
# A middleware layer: a static library whose objects all go into libquirnoskf.so.
function(quirno_layer target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QUIRNO_LAYERS ${target})
endfunction()

# quirno_gtest(<name> SOURCES <files>... LIBS <targets>... [ENV <VAR=value>...] [LABELS <labels>...])
# A GoogleTest suite, registered with CTest as one test per executable.
function(quirno_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quirno_test_main)
  add_test(NAME ${name} COMMAND ${name})
  set(env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "QUIRNO_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "QUIRNO_BINARY_DIR=${CMAKE_BINARY_DIR}"
          ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# quirno_key_gtest(<name> SOURCES <files>... [LIBS <targets>...] [TIMEOUT <seconds>])
# An end-to-end suite over the SKF functions and simulated keys, with the shared key support
# (tests/support: sim_keys.h, key_fixture.h, replay_node.h) and trace sink (tests/skf);
# nothing when the simulator is not built.
function(quirno_key_gtest name)
  cmake_parse_arguments(K "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET keysim)
    return()
  endif()
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 240)
  endif()
  quirno_gtest(${name} SOURCES ${K_SOURCES} LIBS qk_skf quirno_test_keys ${K_LIBS} TIMEOUT ${K_TIMEOUT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/skf)
endfunction()

# quirno_bench(<name> SOURCES <files>... LIBS <targets>...)
function(quirno_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quirno_fuzz(<name> SOURCES <files>... LIBS <targets>... [CORPUS <dir>])
# A libFuzzer target; scripts/test runs each for a short smoke time over its corpus.
function(quirno_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUIRNO_FUZZERS "${name}|${F_CORPUS}")
endfunction()

# Every subdirectory of <dir> that has a CMakeLists.txt, in name order.
function(quirno_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()
