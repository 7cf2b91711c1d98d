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
# __FILE__ and std::source_location (which the log records) name a source
# relative to the source root: a clone in another folder then compiles the
# same text (test sources use __FILE__ through GoogleTest's macros), so the
# compiler cache serves it, and no build folder shows up in a log.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# Every target compiles with -pthread (libraries from pkg-config bring it to
# some): the shared precompiled header is valid only where the macros it was
# made with (_REENTRANT among them) are the same.
add_compile_options(-pthread)

# The sanitizer build: every finding stops the test that made it.
if(BFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# LLVM's linker links the hundred-odd test programs and benchmarks in a third
# of the processor time of the default GNU ld (19 s instead of 49 s over a
# suite build's links), which a two-core machine waits for twice, in the suite
# build and in the sanitizer build. Empty, or a linker the compiler cannot
# use, keeps the compiler's default.
set(BFX_LINKER lld CACHE STRING "Linker the compiler uses (-fuse-ld=...), empty for its default")
if(BFX_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${BFX_LINKER} BFX_HAS_LINKER_${BFX_LINKER})
  if(BFX_HAS_LINKER_${BFX_LINKER})
    add_link_options(-fuse-ld=${BFX_LINKER})
  else()
    message(WARNING "The linker ${BFX_LINKER} cannot be used: the compiler's default links")
  endif()
endif()

# The suites the sanitizer build registers (scripts/run-tests.sh builds them as
# bfx_sanitized): the file readers (and their fuzz replay), pictures and
# hashes, the catalog database and JSON, the engine, the develop, the catalog,
# the exports, the AI, the booth templates (their reader's fuzz replay among them) and post looks, cut-outs,
# pages and exports.
set(BFX_SANITIZED_TESTS bfx_core_base_tests bfx_formats_tests bfx_core_imaging_tests bfx_core_hashing_tests
                        bfx_core_pipeline_tests bfx_core_develop_tests bfx_core_catalog_tests bfx_core_export_tests
                        bfx_ai_tests bfx_core_booth_tests bfx_core_proofing_tests bfx_core_posts_looks_tests
                        bfx_core_posts_cutout_tests bfx_core_posts_page_tests bfx_core_posts_exports_tests)

# Warnings for our own code only (third-party sources compiled by us keep theirs off).
# The tree builds without a warning on the pinned compiler (g++ 12), and the test
# command (scripts/run-tests.sh) makes them errors so none lands. A user's build
# only shows them: a newer compiler's new warning must not stop a photographer
# from building the program.
option(BFX_WERROR "Treat warnings in our own code as errors" OFF)
function(bfx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${BFX_WERROR}>:-Werror>)
  # The sanitizers' instrumentation shows GCC 12's flow warnings paths no
  # program takes (uninitialised reads in the clip readers, a memset of -11
  # bytes in the file readers' tests once sixteen sources share a unit); the
  # plain build keeps these as errors over the same sources.
  if(BFX_SANITIZE)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds)
  endif()
endfunction()

# The shared precompiled header (JSON and fmt) is compiled three times, once for
# library code (-fPIC, by bfx_core_base), once for programs (-fPIE, by
# bfx_pch_programs) and once with GoogleTest for the test programs of
# bfx_test (bfx_pch_tests), and every other C++ target reuses one of them
# instead of compiling its own. Called once, after every target exists.
set(BFX_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h>)
function(bfx_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    bfx_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
function(bfx_share_precompiled_header)
  bfx_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    if(target MATCHES "^(bfx_core_base|bfx_pch_programs|bfx_pch_tests)$")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(sources ${target} SOURCES)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR disabled OR own OR NOT sources)
      continue()
    endif()
    # Only targets of C++ sources alone: a C or generated source would need a header of its own language.
    list(FILTER sources EXCLUDE REGEX "\\.(cpp|cc|hpp|h)$")
    if(sources)
      continue()
    endif()
    get_target_property(gtest_program ${target} BFX_GTEST_PROGRAM)
    if(gtest_program AND TARGET bfx_pch_tests)
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM bfx_pch_tests)
    elseif(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM bfx_pch_programs)
    else()
      set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM bfx_core_base)
    endif()
  endforeach()
endfunction()

# The paths the tests and benchmarks need (core/tests/build_paths.hpp), in a
# file at the top of the build folder instead of compiled in: an object holding
# a folder's name would be compiled again for every clone. Called once, after
# every target exists.
set(BFX_BUILT_FOR_TESTS bfx-headless brimcott_framesift bfx_sony bfx_sony_sim_core bfx_sony_fake_partial
                        bfx_sony_fake_stopped)
function(bfx_write_test_paths)
  set(content "source=${PROJECT_SOURCE_DIR}\n")
  foreach(target ${BFX_BUILT_FOR_TESTS})
    if(TARGET ${target})
      string(APPEND content "${target}=$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bfx-test-paths CONTENT "${content}")
endfunction()

# Unity builds: the sources of a target are compiled a few at a time as one
# translation unit, so the headers every file includes (JSON, fmt, GoogleTest,
# the app's) are parsed and their templates instantiated once a batch instead
# of once a file. It halves the processor time of a clean build, which is what
# a two-core machine waits for. A source that cannot share a unit (its own
# macros or a file-local name that another file of the target also uses) is
# listed with SKIP_UNITY_BUILD_INCLUSION; a clash shows as a compile error.
option(BFX_UNITY "Compile each target's sources in batches" ON)
# Sixteen to a batch: a fifth less processor time than eight on the catalog's
# sources, at the cost of longer single compiles that only a many-core machine
# would notice. The sanitizer build too (8 % less processor time than eight).
set(BFX_UNITY_BATCH 16 CACHE STRING "Sources in one unity batch")
# Test sources share more (GoogleTest, the fixtures, the headers of what they
# test) and weigh less each: sixteen in a batch take a quarter less processor
# time than eight for the command suites.
set(BFX_UNITY_TEST_BATCH 16 CACHE STRING "Test sources in one unity batch")
function(bfx_unity target)
  if(BFX_UNITY)
    set(batch ${BFX_UNITY_BATCH})
    if(ARGC GREATER 1)
      set(batch ${ARGV1})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # A source included by the batch counts as a header to the compiler, which
    # then warns about its classes holding file-local types: true of headers,
    # not of these sources.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Floors, lowest first. A library links only libraries of its own floor or
# below: a link upward is the start of a cycle or of a module that cannot be
# tested without the ones above it, so the configure refuses it
# (bfx_check_floors) rather than letting it grow unnoticed.
set(BFX_FLOORS base files pictures catalog output booth posts ai app)

# bfx_library(name FLOOR floor SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(bfx_library name)
  cmake_parse_arguments(ARG "" "FLOOR" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_FLOOR IN_LIST BFX_FLOORS)
    message(FATAL_ERROR "${name}: FLOOR is one of ${BFX_FLOORS}, not \"${ARG_FLOOR}\"")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES BFX_FLOOR ${ARG_FLOOR})
  set_property(GLOBAL APPEND PROPERTY BFX_FLOORED_LIBRARIES ${name})
  bfx_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  bfx_warnings(${name})
endfunction()

# Called once, after every target exists (a library may name one defined
# later): every link of a floored library, public or private, whether given
# to bfx_library or added afterwards, is to its own floor or below.
function(bfx_check_floors)
  get_property(libraries GLOBAL PROPERTY BFX_FLOORED_LIBRARIES)
  set(refused "")
  foreach(library ${libraries})
    get_target_property(floor ${library} BFX_FLOOR)
    list(FIND BFX_FLOORS ${floor} level)
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link ${links})
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(link_floor ${link} BFX_FLOOR)
      if(NOT link_floor)
        continue()
      endif()
      list(FIND BFX_FLOORS ${link_floor} link_level)
      if(link_level GREATER level)
        string(APPEND refused "\n  ${library} (floor ${floor}) links ${link} (floor ${link_floor})")
      endif()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "A library links a higher floor (floors, lowest first: ${BFX_FLOORS}):${refused}")
  endif()
endfunction()

# The test programs' own sources are compiled at -O1: the code they test is
# in the libraries, optimised like the program, and -O1 takes a quarter less
# processor time on GoogleTest's templates, which is most of a clean build on
# two cores. Their precompiled header (core/CMakeLists.txt) must match.
set(BFX_TEST_OPTIMIZE -O1 CACHE STRING "Optimisation of the test programs' own sources")

# bfx_test(name SOURCES ... LIBS ... [OPTIMIZE flag]): one GoogleTest binary,
# its cases discovered when ctest runs so that ctest -j spreads them over the
# cores. OPTIMIZE (-O0) is for a program whose cases only drive other
# processes: it then compiles a third faster, with a precompiled header of its
# own, the shared one being made at BFX_TEST_OPTIMIZE.
function(bfx_test name)
  if(NOT BFX_BUILD_TESTS)
    return()
  endif()
  if(BFX_SANITIZE AND NOT name IN_LIST BFX_SANITIZED_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;OPTIMIZE" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES BFX_GTEST_PROGRAM ON)
  bfx_unity(${name} ${BFX_UNITY_TEST_BATCH})
  if(ARG_OPTIMIZE AND NOT ARG_OPTIMIZE STREQUAL BFX_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${ARG_OPTIMIZE})
    target_precompile_headers(${name} PRIVATE ${BFX_PCH_HEADERS} <gtest/gtest.h>)
  else()
    target_compile_options(${name} PRIVATE ${BFX_TEST_OPTIMIZE})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  bfx_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENV}")
endfunction()
