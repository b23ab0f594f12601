# The Windows build: Framewell-x64.dll from the same system layer, over the real platform
# (mingw-w64's headers and import libraries for DirectShow, COM, Direct3D and OpenGL), with the
# base-class kit (platform/dshow without manager/, CUnknown) compiled against the real headers.
# The Linux stand-ins (platform/win, the rest of platform/com, our dshow.h, dshow/manager,
# platform/media, platform/d3d, platform/gl) are not part of it.
#
# Included from the top-level CMakeLists.txt when CMAKE_SYSTEM_NAME is Windows (see
# cmake/mingw-w64-x86_64.cmake). Third-party libraries (snappy, GLEW, GoogleTest) come from
# FW_WINDOWS_DEPS, built by cmake/windows/deps.sh.
set(FW_WINDOWS_DEPS "$ENV{FW_WINDOWS_DEPS}" CACHE PATH "Cross-built snappy, GLEW and GoogleTest")
if(NOT FW_WINDOWS_DEPS)
  message(FATAL_ERROR "FW_WINDOWS_DEPS is not set: run cmake/windows/deps.sh (./run windows does)")
endif()
# Test programs: the ones that speak only through the exports, the kit and our own filters.
option(FW_WINDOWS_TESTS "Build the tests that run under Wine" ON)

# The platform headers: wide-character API, no min/max macros, no deprecation poisoning of
# the string functions (dshow.h pulls in strsafe.h).
add_compile_definitions(STRSAFE_NO_DEPRECATE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
  _WIN32_WINNT=0x0601 GLEW_STATIC)
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The C++ runtime, libgcc and winpthread are linked in: the DLL imports only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

find_library(FW_SNAPPY_LIB snappy PATHS ${FW_WINDOWS_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
find_library(FW_GLEW_LIB glew32 PATHS ${FW_WINDOWS_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
add_library(fw_w_snappy INTERFACE)
target_include_directories(fw_w_snappy INTERFACE ${FW_WINDOWS_DEPS}/include)
target_link_libraries(fw_w_snappy INTERFACE ${FW_SNAPPY_LIB})
add_library(fw_w_glew INTERFACE)
target_include_directories(fw_w_glew INTERFACE ${FW_WINDOWS_DEPS}/include)
target_link_libraries(fw_w_glew INTERFACE ${FW_GLEW_LIB} opengl32)

set(src ${PROJECT_SOURCE_DIR}/src)

# The kit: the base classes over the real strmif.h, CUnknown, and what only Windows needs
# (platform/win32). Its reference clocks serve tests only (graphs use the platform's clock).
file(GLOB kit_sources CONFIGURE_DEPENDS ${src}/platform/dshow/*.cpp)
file(GLOB win32_sources CONFIGURE_DEPENDS ${src}/platform/win32/*.cpp)
add_library(fw_kit STATIC ${kit_sources} ${src}/platform/com/com_unknown.cpp ${win32_sources})
# platform/win32/include goes first: it forwards the kit's own headers (streams.h, combase.h)
# and nothing else, so <dshow.h>, <objbase.h> and <windows.h> are the platform's.
target_include_directories(fw_kit PUBLIC ${src}/platform/win32/include ${src})
# The kit's headers name each other as "streams/...": searched for quoted includes only.
target_compile_options(fw_kit PUBLIC -iquote ${src}/platform/dshow/include)
target_link_libraries(fw_kit PUBLIC strmiids ole32 oleaut32 uuid winmm)

# fw_w_module(<name> DEPS <targets>...): a static library from every .cpp of src/<name>.
function(fw_w_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${src}/${name}/*.cpp)
  add_library(fw_w_${name} STATIC ${sources})
  target_include_directories(fw_w_${name} PUBLIC ${src})
  target_link_libraries(fw_w_${name} PUBLIC fw_kit ${M_DEPS})
endfunction()
fw_w_module(log)
fw_w_module(renderer DEPS fw_w_snappy)
fw_w_module(texture DEPS fw_w_glew d3d9 d3d11 dxgi)
fw_w_module(memsource)
fw_w_module(audio)
fw_w_module(graph DEPS fw_w_renderer fw_w_memsource fw_w_audio fw_w_log)
fw_w_module(player DEPS fw_w_graph fw_w_renderer fw_w_texture fw_w_log)

file(GLOB plugin_sources CONFIGURE_DEPENDS ${src}/plugin/*.cpp)
add_library(fw_w_plugin STATIC ${plugin_sources})
list(FILTER plugin_sources EXCLUDE REGEX "/(Exports|UnityPlugin)[^/]*\\.cpp$")
set(export_sources ${src}/plugin/Exports.cpp ${src}/plugin/UnityPlugin.cpp)
set_target_properties(fw_w_plugin PROPERTIES SOURCES "${plugin_sources}")
target_include_directories(fw_w_plugin PUBLIC ${src})
target_link_libraries(fw_w_plugin PUBLIC fw_w_player fw_w_texture)

# Framewell-x64.dll: the exports are the functions marked __declspec(dllexport) (FW_API) and
# nothing else; no import library or .def file is needed by the engine.
add_library(Framewell-x64 SHARED ${export_sources})
target_link_libraries(Framewell-x64 PRIVATE fw_w_plugin)
set_target_properties(Framewell-x64 PROPERTIES PREFIX "" OUTPUT_NAME "Framewell-x64"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# framewell-host.exe: the engine stand-in over LoadLibraryW, its render thread on an OpenGL
# context through WGL (host/windows/WglContext.cpp in place of the EGL context). Beside the DLL in bin/,
# where it looks for it.
file(GLOB host_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/*.cpp)
list(FILTER host_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(fw_w_host_core STATIC ${host_sources} ${PROJECT_SOURCE_DIR}/host/windows/WglContext.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/gl/GLTextures.cpp)
target_include_directories(fw_w_host_core PUBLIC ${PROJECT_SOURCE_DIR}/host ${src})
target_link_libraries(fw_w_host_core PUBLIC opengl32 gdi32 psapi)
add_executable(framewell-host ${PROJECT_SOURCE_DIR}/host/main.cpp)
target_link_libraries(framewell-host PRIVATE fw_w_host_core)
set_target_properties(framewell-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_dependencies(framewell-host Framewell-x64)

if(FW_WINDOWS_TESTS)
  enable_testing()
  include(${PROJECT_SOURCE_DIR}/tests/windows/Tests.cmake)
endif()
