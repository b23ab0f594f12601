# The Windows build's test programs, run under Wine (tests/windows/wine-leg.sh): the shared
# tests that speak only through the exports, the kit and our own filters, compiled unchanged
# against the real platform, and the Windows-only tests of tests/windows. Each program is one
# CTest test (a Wine process per test case would cost more than the cases themselves).
find_package(GTest CONFIG REQUIRED PATHS ${FW_WINDOWS_DEPS} NO_DEFAULT_PATH)
set(tests ${PROJECT_SOURCE_DIR}/tests)
set(FW_FIXTURE_DIR "" CACHE PATH "The Linux build's fixture folder (reached through Wine's Z: drive)")

add_library(fw_w_test_support STATIC ${tests}/windows/support/ComCount.cpp)
target_include_directories(fw_w_test_support PUBLIC ${tests}/windows/include)
target_link_libraries(fw_w_test_support PUBLIC fw_kit GTest::gtest)
target_compile_options(fw_w_test_support PUBLIC -include fw_windows_test.h)

add_library(fw_w_test_dshow STATIC ${tests}/support/dshow/DshowTestHarness.cpp)
target_include_directories(fw_w_test_dshow PUBLIC ${tests}/support/dshow)
target_link_libraries(fw_w_test_dshow PUBLIC fw_kit fw_w_test_support)
add_library(fw_w_test_hap STATIC ${tests}/support/hap/HapTestFrames.cpp)
target_include_directories(fw_w_test_hap PUBLIC ${tests}/support/hap)
target_link_libraries(fw_w_test_hap PUBLIC fw_w_snappy fw_w_test_support)
target_compile_definitions(fw_w_test_hap PRIVATE FW_FIXTURE_DIR="Z:${FW_FIXTURE_DIR}")

# fw_w_test(<name> SOURCES <dirs or files>... [DEPS <targets>...] [SKIP <gtest pattern>])
#   SKIP: shared cases that need the Linux toolchain or a stand-in (each says why at its call).
function(fw_w_test name)
  cmake_parse_arguments(T "" "SKIP" "SOURCES;DEPS" ${ARGN})
  set(sources)
  foreach(item ${T_SOURCES})
    if(IS_DIRECTORY ${item})
      file(GLOB found CONFIGURE_DEPENDS ${item}/*.cpp)
      list(APPEND sources ${found})
    else()
      list(APPEND sources ${item})
    endif()
  endforeach()
  add_executable(wtest_${name} ${sources})
  target_link_libraries(wtest_${name} PRIVATE ${T_DEPS} fw_w_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(wtest_${name} PRIVATE
    FW_FIXTURE_DIR="Z:${FW_FIXTURE_DIR}" FW_SOURCE_DIR="Z:${PROJECT_SOURCE_DIR}"
    FW_LIBRARY_PATH="$<TARGET_FILE:Framewell-x64>")
  set_target_properties(wtest_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  add_dependencies(wtest_${name} Framewell-x64)
  set(filter)
  if(T_SKIP)
    set(filter --gtest_filter=-${T_SKIP})
  endif()
  add_test(NAME windows.${name} COMMAND wtest_${name} ${filter})
  set_tests_properties(windows.${name} PROPERTIES TIMEOUT 300)
endfunction()

# The symbol-table case reads the library with nm; ExportTableTest reads the loaded DLL's
# export directory instead.
fw_w_test(exports SOURCES ${tests}/plugin/ExportsTest.cpp ${tests}/windows/ExportTableTest.cpp
  SKIP Exports.DynamicSymbolTableHoldsOnlyTheExports)
fw_w_test(registry SOURCES ${tests}/plugin/PlayerRegistryTest.cpp DEPS fw_w_plugin)
fw_w_test(framebuffer SOURCES ${tests}/renderer/framebuffer DEPS fw_w_renderer)
fw_w_test(renderer_hap SOURCES ${tests}/renderer/hap DEPS fw_w_renderer fw_w_test_hap)
fw_w_test(audio SOURCES ${tests}/audio DEPS fw_w_audio fw_w_test_dshow)
# ReadWholeFileTest.cpp makes its files with POSIX calls and follows the stand-in file API.
fw_w_test(memsource SOURCES ${tests}/memsource/MemSourceTest.cpp DEPS fw_w_memsource)

# Whole movies through the exports, on the platform's graph manager, splitters, decoders and
# audio renderer. The plug-in is compiled into these programs (as in the Linux end-to-end
# tests) so that they see the count of our live COM objects: DrainAtExit waits for it to reach
# 0 before the process exits (see there).
set(e2e_support ${tests}/e2e/playback/E2eSupport.cpp ${tests}/windows/support/DrainAtExit.cpp
  ${PROJECT_SOURCE_DIR}/src/plugin/Exports.cpp)

# Skipped, E2eEdges: two crafted files whose handling is the splitter's, which on Windows is
# the platform's, and Wine's splitter (GStreamer-backed) differs from the platform there:
# - an AVI claiming a frame duration of 2^32 s (dwScale 0xFFFFFFFF over dwRate 1): GStreamer's
#   AVI demuxer stops at once ("streaming stopped, reason not-linked"), so Wine's splitter
#   connects no output (Connect answers VFW_E_CANNOT_CONNECT) and the load fails before any
#   frame duration reaches the video sink;
# - a Matroska file whose first timestamp is 1e10 s: the platform has no Matroska splitter, and
#   Wine's stamps samples with the file's own timestamps (1e10 s + t, where DirectShow's sample
#   times count from the position played from) and reports 2.5 s for the 3 s movie.
# Skipped too, SeeksBeyondEitherEndLandOnIt: it stops the graph (for its next seek) some
# 30 ms after each seek to the end, and Wine's splitter can hang in that Stop. Its clean-up
# (parser_cleanup_stream) sets `streaming` false and wakes the streaming thread once
# (WakeConditionVariable on the pin's end-of-stream condition) without the pin's lock, while
# the thread, having just delivered the end of the stream, checks `streaming` and then goes to
# sleep on that condition under that lock: a wake that lands between the two is lost, and the
# Stop waits for the thread for good (debugger stacks of the hung runs: the test's thread in
# parser_cleanup_stream's WaitForSingleObject, the streaming thread asleep in stream_thread on
# the end-of-stream condition). It hung in about 1 run in 25 of this program with six run at
# once. The platform documents a Stop that returns; the case runs on Linux (all three builds),
# and passed under Wine in every run that did not hang.
fw_w_test(e2e_playback SOURCES ${tests}/e2e/playback/PlaybackTest.cpp ${tests}/e2e/playback/FrameRateTest.cpp ${e2e_support}
  DEPS fw_w_plugin
  SKIP E2eEdges.*:*SeeksBeyondEitherEndLandOnIt*)
target_include_directories(wtest_e2e_playback PRIVATE ${tests}/e2e/playback)

# The failure messages and the log file of the two extensions, on the platform's graph manager,
# splitters and decoders (the case of the media framework's own messages is the Linux stand-in's).
fw_w_test(errors SOURCES ${tests}/e2e/playback/LastErrorMessageTest.cpp ${e2e_support} DEPS fw_w_plugin)
target_include_directories(wtest_errors PRIVATE ${tests}/e2e/playback)

fw_w_test(teardown SOURCES ${tests}/windows/TeardownTest.cpp ${e2e_support} DEPS fw_w_plugin)
target_include_directories(wtest_teardown PRIVATE ${tests}/e2e/playback)

fw_w_test(platform_playback SOURCES ${tests}/windows/PlatformPlaybackTest.cpp ${e2e_support} DEPS fw_w_plugin)
target_include_directories(wtest_platform_playback PRIVATE ${tests}/e2e/playback)

fw_w_test(textures SOURCES ${tests}/windows/TextureTest.cpp ${e2e_support} DEPS fw_w_plugin d3d11 d3d9 dxgi opengl32 gdi32)
target_include_directories(wtest_textures PRIVATE ${tests}/e2e/playback)

# HAP, DXT and packed YUV on the platform's graph manager: a push source of ours plays the
# splitter the platform lacks for them here.
fw_w_test(native_formats SOURCES ${tests}/windows/NativeFormatsThroughGraphTest.cpp
  ${tests}/windows/support/DrainAtExit.cpp DEPS fw_w_renderer fw_w_test_dshow fw_w_test_hap)
target_include_directories(wtest_native_formats PRIVATE ${tests}/renderer/memory)

# framewell-host.exe, the engine stand-in, under Wine: its commands against the DLL beside it,
# a render thread on a WGL context (the Wine leg's X display), movies that Wine's splitters carry.
# Each command's exit status is the verdict: exports fails on a missing name, info on a movie
# that does not load, play on a movie that does not reach its end or whose frames never reach
# the texture (or on a contact sheet that cannot be written).
set(host_movie "Z:${FW_FIXTURE_DIR}/e2e/solid_per_frame_bgra_64x48_10fps.avi")
set(host_movie_with_sound "Z:${FW_FIXTURE_DIR}/e2e/solid_per_frame_bgra_chirp_64x48_10fps.avi")
add_test(NAME windows.host_exports COMMAND framewell-host exports)
add_test(NAME windows.host_info COMMAND framewell-host info ${host_movie})
# From paths, seeked before playing (one movie with sound); the other play is from memory.
add_test(NAME windows.host_play COMMAND framewell-host play --seek 0.5 --snapshot host-play.png ${host_movie}
  ${host_movie_with_sound})
add_test(NAME windows.host_play_current_interface COMMAND framewell-host play --unity-interface --from-memory
  --frames 10 ${host_movie})
set_tests_properties(windows.host_exports windows.host_info windows.host_play windows.host_play_current_interface
  PROPERTIES TIMEOUT 120)
