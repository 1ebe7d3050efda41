# One CMake target per module; dependencies are PRIVATE unless a module's headers expose another's.
set(TRELVAN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(TRELVAN_WERROR)
  list(APPEND TRELVAN_WARNINGS -Werror)
  # GCC 12 at -O3 takes "text" + std::string(...) for an overlapping memcpy (its bug 105329):
  # kept as a warning there, not an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND TRELVAN_WARNINGS -Wno-error=restrict)
  endif()
endif()

# trelvan_module(NAME SOURCES ... [PUBLIC_DEPS ...] [DEPS ...])
function(trelvan_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_DEPS;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TRELVAN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_DEPS})
endfunction()

# trelvan_test(NAME SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s]): one gtest binary, one ctest
# entry per test. Tests find fixtures and tools through TRELVAN_SOURCE_DIR / TRELVAN_BINARY_DIR.
function(trelvan_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TRELVAN_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TRELVAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TRELVAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT "GTest::gtest_main" IN_LIST T_DEPS AND NOT "trelvan_qt_test_main" IN_LIST T_DEPS)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
include(GoogleTest)
