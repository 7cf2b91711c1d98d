# Flags shared by every target of the project.
#
# Stored hashes and scores must be bit-identical on every machine, so the
# whole build forbids FMA contraction and fast-math and never tunes for the
# build host.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-std=c++2b>
  -ffp-contract=off
  -fno-fast-math
)

if(BFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for our own code only (third-party sources compiled by us keep theirs off).
function(bfx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# bfx_library(name SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(bfx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  bfx_warnings(${name})
endfunction()

# bfx_test(name SOURCES ... LIBS ...): one GoogleTest binary, its cases
# discovered when ctest runs so that ctest -j spreads them over the cores.
function(bfx_test name)
  if(NOT BFX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  bfx_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENV}")
endfunction()
