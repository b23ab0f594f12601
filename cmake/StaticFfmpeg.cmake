# The package build's libraries: FFmpeg, snappy and GLEW as position-independent static
# archives under FW_STATIC_DEPS (written by packaging/build-static-deps.sh), in place of the
# system's shared ones. The targets carry the names the system's packages give them
# (PkgConfig::FFMPEG, Snappy::snappy, GLEW::GLEW), so the modules link them unchanged.
set(_fw_static_lib ${FW_STATIC_DEPS}/lib)
foreach(_fw_archive avformat avcodec swscale swresample avutil snappy GLEW)
  if(NOT EXISTS ${_fw_static_lib}/lib${_fw_archive}.a)
    message(FATAL_ERROR "FW_STATIC_DEPS=${FW_STATIC_DEPS} has no lib${_fw_archive}.a: "
      "run packaging/build-static-deps.sh first")
  endif()
endforeach()

# Archives in dependency order: each needs only those after it.
add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
target_include_directories(PkgConfig::FFMPEG INTERFACE ${FW_STATIC_DEPS}/include)
target_link_libraries(PkgConfig::FFMPEG INTERFACE
  ${_fw_static_lib}/libavformat.a ${_fw_static_lib}/libavcodec.a ${_fw_static_lib}/libswscale.a
  ${_fw_static_lib}/libswresample.a ${_fw_static_lib}/libavutil.a m Threads::Threads)

add_library(Snappy::snappy INTERFACE IMPORTED)
target_include_directories(Snappy::snappy INTERFACE ${FW_STATIC_DEPS}/include)
target_link_libraries(Snappy::snappy INTERFACE ${_fw_static_lib}/libsnappy.a)

# GLEW as Debian builds it: for GLX, so it needs the GLX and OpenGL loaders of the driver.
add_library(GLEW::GLEW INTERFACE IMPORTED)
target_include_directories(GLEW::GLEW INTERFACE ${FW_STATIC_DEPS}/include)
target_compile_definitions(GLEW::GLEW INTERFACE GLEW_STATIC)
target_link_libraries(GLEW::GLEW INTERFACE ${_fw_static_lib}/libGLEW.a OpenGL::GL)
