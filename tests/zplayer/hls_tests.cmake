# HLS context, fetch thread, stream lists and the HLS/VOD player.
orv_add_gtest(zplayer_hls_test LABEL zplayer TIMEOUT 180
  SOURCES media_fixture.cpp hls_fixture.cpp test_hls_context.cpp test_hls_stream.cpp test_hls_player.cpp
  LIBS zplayer_win_testlib)
target_compile_definitions(zplayer_hls_test PRIVATE ZPLAYER_HLS_MEDIA_DIR="${CMAKE_CURRENT_BINARY_DIR}/hls_media")

# The HLS/VOD player's sound on SDL's disk driver, in a process of its own.
orv_add_gtest(zplayer_hls_audio_test LABEL zplayer TIMEOUT 120
  SOURCES media_fixture.cpp hls_fixture.cpp audio_test_tools.cpp test_hls_audio.cpp
  LIBS zplayer_win_testlib)
target_compile_definitions(zplayer_hls_audio_test PRIVATE ZPLAYER_HLS_MEDIA_DIR="${CMAKE_CURRENT_BINARY_DIR}/hls_media")
