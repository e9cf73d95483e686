# Tool that writes blend-modes.png: one tile per blend mode, a hue ramp (across) with an
# alpha ramp (down) mixed over a grey ramp, for looking at the modes. CTest runs it once
# into the build folder so that it keeps building and running.
add_executable(blend_modes_png ${CMAKE_CURRENT_SOURCE_DIR}/blend_modes_png.cpp)
target_link_libraries(blend_modes_png PRIVATE vz_options vz_image Qt5::Gui)
vz_sanitizer_options(blend_modes_png)
add_test(NAME blend_modes_png COMMAND blend_modes_png ${CMAKE_BINARY_DIR}/blend-modes.png)
set_tests_properties(blend_modes_png PROPERTIES ${VZ_SANITIZER_TEST_PROPS} TIMEOUT 60 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
