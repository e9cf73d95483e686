# Checks that need a process without an application object.
vz_test(NAME test_common_qt_no_app NO_QAPP TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/no_application_check.cpp
  LIBS vz_common_qt)
