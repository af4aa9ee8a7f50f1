# Mixer: unit tests on the dummy driver, the disk driver in its own process,
# and the driver choice through a probe program.
orv_add_gtest(zplayer_mixer_test LABEL zplayer
  SOURCES audio_test_tools.cpp test_mixer_render.cpp
  LIBS zplayer_win_testlib)
orv_add_gtest(zplayer_mixer_disk_test LABEL zplayer
  SOURCES audio_test_tools.cpp test_mixer_disk.cpp
  LIBS zplayer_win_testlib)
add_executable(zplayer_mixer_probe mixer_driver_probe.cpp)
target_link_libraries(zplayer_mixer_probe PRIVATE zplayer_win_testlib)
orv_add_gtest(zplayer_mixer_driver_test LABEL zplayer SOURCES test_mixer_driver.cpp)
target_compile_definitions(zplayer_mixer_driver_test PRIVATE MIXER_PROBE="$<TARGET_FILE:zplayer_mixer_probe>")
add_dependencies(zplayer_mixer_driver_test zplayer_mixer_probe)

orv_add_gtest(zplayer_audio_test LABEL zplayer
  SOURCES audio_test_tools.cpp media_fixture.cpp test_audio_manager.cpp
  LIBS zplayer_win_testlib)

orv_add_gtest(zplayer_source_test LABEL zplayer
  SOURCES media_fixture.cpp test_source_shared.cpp
  LIBS zplayer_win_testlib)

orv_add_gtest(zplayer_remux_test LABEL zplayer
  SOURCES media_fixture.cpp test_remux_transcode.cpp
  LIBS zplayer_win_testlib)

orv_add_gtest(zplayer_recorder_test LABEL zplayer
  SOURCES media_fixture.cpp test_recorder_zrecorder.cpp
  LIBS zplayer_win_testlib)

# Through the exports only, against the shared library.
foreach(t audio_players recorder_players)
  orv_add_gtest(zplayer_${t}_test LABEL zplayer
    SOURCES media_fixture.cpp audio_test_tools.cpp audio_export_driver.cpp test_${t}.cpp
    LIBS zplayer_win PkgConfig::FFMPEG)
  target_include_directories(zplayer_${t}_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer
    ${PROJECT_SOURCE_DIR}/src/zplayer/include)
endforeach()

orv_add_gtest(zplayer_source_players_test LABEL zplayer
  SOURCES media_fixture.cpp test_source_players.cpp
  LIBS zplayer_win PkgConfig::FFMPEG)
target_include_directories(zplayer_source_players_test PRIVATE ${PROJECT_SOURCE_DIR}/src/zplayer
  ${PROJECT_SOURCE_DIR}/src/zplayer/include)
