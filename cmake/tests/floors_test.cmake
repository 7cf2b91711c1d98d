# Configures small projects over BfxCommon.cmake, one a case, and checks
# that the floors refuse exactly the links that point upward or go round in
# a cycle, and the includes of a higher floor or of a library not linked.
# Run: cmake -DBFX_SOURCE=<source root> -DWORK=<scratch folder> -P floors_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BFX_SOURCE OR NOT WORK)
  message(FATAL_ERROR "floors_test needs BFX_SOURCE and WORK")
endif()

# Each case: its name, what the expected outcome is ("ok" or the text the
# refusal must contain), then the libraries apart by spaces, each
# name:floor:link:include. A library's folder is its name, with name.cpp and
# name.hpp; a link after @ is private; the include names the library whose
# header name.cpp includes on its second line (name.hpp after %).
set(cases
  "downward|ok|low:base: high:catalog:low"
  "same_floor|ok|one:posts: two:posts:one"
  "upward_public|bfx_low (floor base) links bfx_high (floor app)|high:app: low:base:high"
  "upward_defined_later|bfx_low (floor files) links bfx_high (floor pictures)|low:files:high high:pictures:"
  "upward_private|bfx_low (floor catalog) links bfx_high (floor booth)|high:booth: low:catalog:@high"
  "unknown_floor|FLOOR is one of|odd:cellar:"
  "cycle_in_a_floor|link in a cycle (floor pictures): bfx_imaging -> bfx_render -> bfx_imaging|imaging:pictures:render render:pictures:imaging"
  "cycle_through_private|link in a cycle (floor booth): bfx_b -> bfx_c -> bfx_d -> bfx_b|a:booth:b b:booth:@c c:booth:d d:booth:b"
  "include_downward|ok|low:base: high:catalog:low:low"
  "include_through_links|ok|a:base: b:base:a c:base:b:%a"
  "include_upward|imaging/imaging.cpp:2 includes catalog/catalog.hpp: bfx_imaging (floor pictures) includes bfx_catalog (floor catalog), a higher floor|catalog:catalog: imaging:pictures::catalog"
  "include_upward_in_header|imaging/imaging.hpp:2 includes catalog/catalog.hpp: bfx_imaging (floor pictures) includes bfx_catalog (floor catalog), a higher floor|catalog:catalog: imaging:pictures::%catalog"
  "include_not_linked|one/one.cpp:2 includes two/two.hpp: bfx_one (floor posts) includes bfx_two (floor posts), a library it does not link|two:posts: one:posts::two")

set(failures "")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 expected)
  list(GET parts 2 libraries)
  string(REPLACE " " ";" libraries "${libraries}")
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/src)
  file(WRITE ${dir}/src/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(floors LANGUAGES CXX)\ninclude(${BFX_SOURCE}/cmake/BfxCommon.cmake)\n")
  foreach(library ${libraries})
    string(REPLACE ":" ";" fields "${library}")
    list(GET fields 0 lib)
    list(GET fields 1 floor)
    list(LENGTH fields count)
    set(public "")
    set(private "")
    if(count GREATER 2)
      list(GET fields 2 link)
      if(link MATCHES "^@(.*)")
        set(private "PRIVATE_LIBS bfx_${CMAKE_MATCH_1}")
      elseif(link)
        set(public "LIBS bfx_${link}")
      endif()
    endif()
    set(in_source "")
    set(in_header "")
    if(count GREATER 3)
      list(GET fields 3 include)
      if(include MATCHES "^%(.*)")
        set(in_header "#include \"${CMAKE_MATCH_1}/${CMAKE_MATCH_1}.hpp\"")
      else()
        set(in_source "#include \"${include}/${include}.hpp\"")
      endif()
    endif()
    file(WRITE ${dir}/src/${lib}/${lib}.hpp "#pragma once\n${in_header}\nint ${lib}();\n")
    file(WRITE ${dir}/src/${lib}/${lib}.cpp "#include \"${lib}/${lib}.hpp\"\n${in_source}\nint ${lib}() { return 0; }\n")
    file(APPEND ${dir}/src/CMakeLists.txt
         "bfx_library(bfx_${lib} FLOOR ${floor} SOURCES ${lib}/${lib}.cpp ${public} ${private})\n")
  endforeach()
  file(APPEND ${dir}/src/CMakeLists.txt "bfx_check_floors()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir}/src -B ${dir}/build -G Ninja
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${name}: refused what it allows: ${said}")
    endif()
  else()
    string(FIND "${said}" "${expected}" at)
    if(result EQUAL 0)
      string(APPEND failures "\n${name}: configured, but should refuse with \"${expected}\"")
    elseif(at EQUAL -1)
      string(APPEND failures "\n${name}: refused without \"${expected}\": ${said}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "floors:${failures}")
endif()
