# Every valid (Sc, As, Dc, Ad) of every separable blend mode through each vector kernel
# level against the literal formulas: about 1.1e9 inputs per mode, minutes on all cores;
# the HSV modes over every colour of one side at a set of alpha pairs.
# Left out of the default run (label exhaustive): ./test.sh -- -L exhaustive
vz_test(NAME test_image_blend_exhaustive NO_QAPP TIMEOUT 7200 LABELS exhaustive
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/blend_exhaustive_sweep.cpp
  LIBS vz_image OpenMP::OpenMP_CXX)
