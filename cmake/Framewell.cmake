# framewell_module(NAME <name> [DEPS <targets>...] [WHOLE_ARCHIVE])
#   A static library fw_<name> from every .cpp in the calling folder (and its sub-folders).
#   Its folder's include/ (when present) is on the include path of everything that links it;
#   src/ is on every module's include path, so headers are named from there
#   ("renderer/FrameBuffer.h"). WHOLE_ARCHIVE modules hold self-registering classes (the
#   framework's class table) and are linked whole wherever they are used.
function(framewell_module)
  cmake_parse_arguments(M "WHOLE_ARCHIVE" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(fw_${M_NAME}_impl STATIC ${sources})
  target_include_directories(fw_${M_NAME}_impl PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(fw_${M_NAME}_impl PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_link_libraries(fw_${M_NAME}_impl PUBLIC ${M_DEPS} Threads::Threads)
  add_library(fw_${M_NAME} INTERFACE)
  if(M_WHOLE_ARCHIVE)
    target_link_libraries(fw_${M_NAME} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,fw_${M_NAME}_impl>")
  else()
    target_link_libraries(fw_${M_NAME} INTERFACE fw_${M_NAME}_impl)
  endif()
endfunction()

# framewell_test(NAME <name> [DEPS <targets>...])
#   One GoogleTest executable test_<name> from every .cpp in the calling folder and its
#   sub-folders, except sub-folders with a CMakeLists.txt of their own (another test), run by
#   CTest. Tests see FW_FIXTURE_DIR (movies the build makes), FW_SOURCE_DIR and FW_LIBRARY_PATH.
function(framewell_test)
  cmake_parse_arguments(T "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list ${nested})
    get_filename_component(folder ${list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  if(NOT sources)
    return()  # a test folder whose sources have not landed yet
  endif()
  add_executable(test_${T_NAME} ${sources})
  if(FW_SANITIZE STREQUAL "thread")
    target_sources(test_${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TsanSuppressions.cpp)
  endif()
  target_link_libraries(test_${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(test_${T_NAME} PRIVATE
    FW_FIXTURE_DIR="${FW_FIXTURE_DIR}"
    FW_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    FW_LIBRARY_PATH="$<TARGET_FILE:Framewell-x64>")
  add_dependencies(test_${T_NAME} fixtures)
  # Only tests that load the built plug-in library wait for it to link.
  foreach(source ${sources})
    file(READ ${source} text)
    if(text MATCHES "FW_LIBRARY_PATH")
      add_dependencies(test_${T_NAME} Framewell-x64)
      break()
    endif()
  endforeach()
  include(GoogleTest)
  gtest_discover_tests(test_${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600)
endfunction()
