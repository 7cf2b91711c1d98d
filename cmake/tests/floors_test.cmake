# Configures small projects over BfxCommon.cmake, one a case, and checks
# that the floors refuse exactly the links that point upward.
# Run: cmake -DBFX_SOURCE=<source root> -DWORK=<scratch folder> -P floors_test.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT BFX_SOURCE OR NOT WORK)
  message(FATAL_ERROR "floors_test needs BFX_SOURCE and WORK")
endif()

# Each case: its name, what the expected outcome is ("ok" or the text the
# refusal must contain), then the libraries apart by spaces, each
# name:floor:link (a link after @ is private).
set(cases
  "downward|ok|low:base: high:catalog:low"
  "same_floor|ok|one:posts: two:posts:one"
  "upward_public|bfx_low (floor base) links bfx_high (floor app)|high:app: low:base:high"
  "upward_defined_later|bfx_low (floor files) links bfx_high (floor pictures)|low:files:high high:pictures:"
  "upward_private|bfx_low (floor catalog) links bfx_high (floor booth)|high:booth: low:catalog:@high"
  "unknown_floor|FLOOR is one of|odd:cellar:")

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
    file(WRITE ${dir}/src/${lib}.cpp "int ${lib}() { return 0; }\n")
    file(APPEND ${dir}/src/CMakeLists.txt "bfx_library(bfx_${lib} FLOOR ${floor} SOURCES ${lib}.cpp ${public} ${private})\n")
  endforeach()
  file(APPEND ${dir}/src/CMakeLists.txt "bfx_check_floors()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir}/src -B ${dir}/build -G Ninja
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "ok")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${name}: refused a link it allows: ${said}")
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
