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

# The floored targets a target links directly (public or private; an
# interface target's own links), in the order given.
function(bfx_floored_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  set(floored "")
  foreach(link ${links})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(TARGET ${link})
      get_target_property(link_floor ${link} BFX_FLOOR)
      if(link_floor)
        list(APPEND floored ${link})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES floored)
  set(${out} ${floored} PARENT_SCOPE)
endfunction()

# Called once, after every target exists (a library may name one defined
# later): every link of a floored library, public or private, whether given
# to bfx_library or added afterwards, is to its own floor or below; no links
# go round in a cycle (which only one floor can hold, and which the linker
# would take); and the sources include only what they link (bfx_check_includes).
function(bfx_check_floors)
  get_property(libraries GLOBAL PROPERTY BFX_FLOORED_LIBRARIES)
  set(refused "")
  foreach(library ${libraries})
    get_target_property(floor ${library} BFX_FLOOR)
    list(FIND BFX_FLOORS ${floor} level)
    bfx_floored_links(${library} links)
    set(bfx_links_${library} ${links})
    foreach(link ${links})
      get_target_property(link_floor ${link} BFX_FLOOR)
      list(FIND BFX_FLOORS ${link_floor} link_level)
      if(link_level GREATER level)
        string(APPEND refused "\n  ${library} (floor ${floor}) links ${link} (floor ${link_floor})")
      endif()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "A library links a higher floor (floors, lowest first: ${BFX_FLOORS}):${refused}")
  endif()

  # A cycle: take away every library whose links all lead to libraries taken
  # away already; what stays lies on a cycle or leads into one, and following
  # links that stay from the first of them comes round to one.
  set(left ${libraries})
  set(removed TRUE)
  while(removed)
    set(removed FALSE)
    foreach(library ${left})
      set(stays FALSE)
      foreach(link ${bfx_links_${library}})
        if(link IN_LIST left)
          set(stays TRUE)
          break()
        endif()
      endforeach()
      if(NOT stays)
        list(REMOVE_ITEM left ${library})
        set(removed TRUE)
      endif()
    endforeach()
  endwhile()
  if(left)
    list(GET left 0 at)
    set(path "")
    while(NOT at IN_LIST path)
      list(APPEND path ${at})
      foreach(link ${bfx_links_${at}})
        if(link IN_LIST left)
          set(at ${link})
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND path ${at} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${at})
    list(JOIN cycle " -> " cycle)
    get_target_property(floor ${at} BFX_FLOOR)
    message(FATAL_ERROR "Libraries link in a cycle (floor ${floor}): ${cycle}")
  endif()
  bfx_check_includes()
endfunction()

# Every `#include "folder/.../name.hpp"` of a floored library's sources and of
# the headers beside them names a header of the library owning that folder
# (the one with sources there, else the nearest folder above that has one;
# of two in one folder, the one with a source of the header's name). The
# include is refused when that library is on a higher floor, or when the
# including library does not link it, directly or through others: a header
# compiles whatever it names, so the links alone would let a floor be crossed
# through an inline function or a record. Runs at every configure (each run of
# the suite configures first), in under a second over the whole tree.
function(bfx_check_includes)
  get_property(libraries GLOBAL PROPERTY BFX_FLOORED_LIBRARIES)
  set(root ${PROJECT_SOURCE_DIR})
  set(folders "")
  foreach(library ${libraries})
    get_target_property(source_dir ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    set(files_${library} "")
    foreach(source ${sources})
      if(source MATCHES "\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX root "${path}" NORMALIZE inside)
      if(NOT inside OR NOT EXISTS ${path})
        continue()
      endif()
      list(APPEND files_${library} ${path})
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${root} OUTPUT_VARIABLE relative)
      cmake_path(GET relative PARENT_PATH folder)
      cmake_path(GET relative STEM stem)
      string(MAKE_C_IDENTIFIER "f_${folder}" key)
      if(NOT library IN_LIST owners_${key})
        list(APPEND owners_${key} ${library})
      endif()
      list(APPEND folders ${folder})
      set(stem_${key}_${stem} ${library})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  # The headers of a folder are scanned with its (first) owner's sources.
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "f_${folder}" key)
    file(GLOB headers ${root}/${folder}/*.hpp ${root}/${folder}/*.h)
    foreach(header ${headers})
      cmake_path(GET header STEM stem)
      list(GET owners_${key} 0 owner)
      if(DEFINED stem_${key}_${stem})
        set(owner ${stem_${key}_${stem}})
      endif()
      list(APPEND files_${owner} ${header})
    endforeach()
  endforeach()

  set(refused "")
  foreach(library ${libraries})
    # What the library links, directly or through others.
    set(reached "")
    set(next ${bfx_links_${library}})
    if(NOT DEFINED bfx_links_${library})
      bfx_floored_links(${library} next)
    endif()
    while(next)
      list(POP_FRONT next target)
      if(target IN_LIST reached)
        continue()
      endif()
      list(APPEND reached ${target})
      if(NOT DEFINED bfx_links_${target})
        bfx_floored_links(${target} bfx_links_${target})
      endif()
      list(APPEND next ${bfx_links_${target}})
    endwhile()
    get_target_property(floor ${library} BFX_FLOOR)
    list(FIND BFX_FLOORS ${floor} level)
    foreach(file ${files_${library}})
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
        if(NOT EXISTS ${root}/${included})
          continue()
        endif()
        # The owner of the included header's folder, or of the nearest above.
        cmake_path(GET included PARENT_PATH folder)
        cmake_path(GET included STEM stem)
        string(MAKE_C_IDENTIFIER "f_${folder}" key)
        while(NOT DEFINED owners_${key} AND folder)
          cmake_path(GET folder PARENT_PATH folder)
          string(MAKE_C_IDENTIFIER "f_${folder}" key)
        endwhile()
        if(NOT DEFINED owners_${key})
          continue()
        endif()
        list(GET owners_${key} 0 owner)
        if(DEFINED stem_${key}_${stem})
          set(owner ${stem_${key}_${stem}})
        endif()
        if(owner STREQUAL library)
          continue()
        endif()
        get_target_property(owner_floor ${owner} BFX_FLOOR)
        list(FIND BFX_FLOORS ${owner_floor} owner_level)
        if(owner_level GREATER level)
          set(why "a higher floor")
        elseif(NOT owner IN_LIST reached)
          set(why "a library it does not link")
        else()
          continue()
        endif()
        # The line number, looked for only for a refused include.
        file(READ ${file} text)
        string(FIND "${text}" "${line}" at)
        string(SUBSTRING "${text}" 0 ${at} before)
        string(REGEX MATCHALL "\n" breaks "${before}")
        list(LENGTH breaks number)
        math(EXPR number "${number} + 1")
        cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${root} OUTPUT_VARIABLE shown)
        string(APPEND refused "\n  ${shown}:${number} includes ${included}: ${library} (floor ${floor})"
                              " includes ${owner} (floor ${owner_floor}), ${why}")
      endforeach()
    endforeach()
  endforeach()
  if(refused)
    message(FATAL_ERROR "A library includes a header of a higher floor or of a library it does not link:${refused}")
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
