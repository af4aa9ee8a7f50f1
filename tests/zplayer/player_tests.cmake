# Player core, live input, video path, render, statistics and the exports.
orv_add_gtest(zplayer_player_exports_test LABEL zplayer
  SOURCES media_fixture.cpp player_c_driver.c test_player_exports.cpp
  LIBS zplayer_win PkgConfig::FFMPEG)
target_include_directories(zplayer_player_exports_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer
  ${PROJECT_SOURCE_DIR}/src/zplayer/include)

orv_add_gtest(zplayer_player_unit_test LABEL zplayer
  SOURCES test_player_core.cpp test_player_sync.cpp test_player_stats.cpp test_live_helpers.cpp
  LIBS zplayer_win_testlib)

# Room for the servers' start (up to a minute on a loaded machine) before a
# test's own waits.
orv_add_gtest(zplayer_live_input_test LABEL zplayer TIMEOUT 180
  SOURCES media_fixture.cpp test_live_input.cpp
  LIBS zplayer_win PkgConfig::FFMPEG)
target_include_directories(zplayer_live_input_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer)

# Drawing into a native window needs an X server: the test script runs one
# Xvfb for the whole run and exports DISPLAY; without a display the test
# reports itself as skipped.
orv_add_gtest(zplayer_render_test LABEL zplayer
  SOURCES media_fixture.cpp test_player_render.cpp
  LIBS zplayer_win PkgConfig::FFMPEG X11)
target_include_directories(zplayer_render_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer)

# Against the test library: the close stress test watches the render thread's
# conversions through a seam, the redraw test reads a player's video path, the
# deadlock tests hold the input thread through its attempt hook and call back
# into a player from its own threads.
orv_add_gtest(zplayer_player_close_test LABEL zplayer TIMEOUT 180
  SOURCES media_fixture.cpp hls_fixture.cpp test_player_close.cpp
  LIBS zplayer_win_testlib)
target_compile_definitions(zplayer_player_close_test PRIVATE ZPLAYER_HLS_MEDIA_DIR="${CMAKE_CURRENT_BINARY_DIR}/hls_media")

orv_add_gtest(zplayer_player_av_test LABEL zplayer
  SOURCES media_fixture.cpp test_player_av.cpp
  LIBS zplayer_win PkgConfig::FFMPEG)
target_include_directories(zplayer_player_av_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer)
