# One place for the flags every library, test and tool shares.

find_program(PLAYCORE_CCACHE ccache)
if(PLAYCORE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${PLAYCORE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PLAYCORE_CCACHE})
endif()

find_program(PLAYCORE_LLD ld.lld)

if(PLAYCORE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
endif()

set(PLAYCORE_COMPILE_OPTIONS -Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
set(PLAYCORE_LINK_OPTIONS)
if(PLAYCORE_LLD)
  list(APPEND PLAYCORE_LINK_OPTIONS -fuse-ld=lld)
endif()

if(PLAYCORE_BUILD_KIND STREQUAL "check")
  list(APPEND PLAYCORE_COMPILE_OPTIONS -O1 -g -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  list(APPEND PLAYCORE_LINK_OPTIONS -fsanitize=address,undefined)
  set(PLAYCORE_CHECK_BUILD 1)
elseif(PLAYCORE_TSAN OR PLAYCORE_BUILD_KIND STREQUAL "tsan")
  list(APPEND PLAYCORE_COMPILE_OPTIONS -O1 -g -fsanitize=thread)
  list(APPEND PLAYCORE_LINK_OPTIONS -fsanitize=thread)
  set(PLAYCORE_CHECK_BUILD 0)
else()
  list(APPEND PLAYCORE_COMPILE_OPTIONS -O2 -g1)
  set(PLAYCORE_CHECK_BUILD 0)
endif()

function(playcore_apply_options target)
  target_compile_options(${target} PRIVATE ${PLAYCORE_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE ${PLAYCORE_LINK_OPTIONS})
  target_compile_definitions(${target} PRIVATE PLAYCORE_CHECK_BUILD=${PLAYCORE_CHECK_BUILD})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# playcore_library(<name> [DIR <dir>] [DEPS <libs...>] [PRIVATE_DEPS <libs...>])
# Globs <dir>/*.cpp and <dir>/detail/*.cpp (default: the calling folder).
function(playcore_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS;EXTRA_SOURCES" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/detail/*.cpp)
  add_library(${name} STATIC ${sources} ${ARG_EXTRA_SOURCES})
  playcore_apply_options(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# playcore_test(<name> [DIR <dir>] DEPS <libs...>): one GoogleTest executable per folder.
function(playcore_test name)
  cmake_parse_arguments(ARG "" "DIR;LABEL" "DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  add_executable(${name} ${sources})
  playcore_apply_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} playcore_test_support GTest::gtest GTest::gtest_main)
  # The shared test support reaches into the engine core, which calls the managers:
  # every test program links the engine libraries as one group.
  playcore_link_engine(${name})
  # A skipped test (GTEST_SKIP) is counted as skipped in ctest's summary, not as passed.
  # Listing a sanitizer build's tests on a busy machine can take longer than the default
  # five seconds.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${ARG_LABEL} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# The engine's libraries call each other where the design has subsystems call
# each other (the game loop creates and drives the managers, the managers use the
# core); executables and tests link them as one group.
set(PLAYCORE_ENGINE_LIBS core physics render input_logic audio ui2d camera camera_cinematic fx game_flow menus game_mechanisms game_enemies game_hero game_character game_events game_common)
function(playcore_link_engine target)
  string(JOIN "," group ${PLAYCORE_ENGINE_LIBS})
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>" platform_os)
endfunction()
