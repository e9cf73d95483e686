# Sourced by the scripts that build in build/ (run.sh, test.sh, bench/run.sh, scripts/screenshot.sh),
# which all use clang 14 there: it
# compiled this code base in 70 % of g++'s processor time, and the test programs' shared
# precompiled header saves it a further part, where g++'s cost as much to read as it saved.
# A folder configured with another compiler is configured afresh.
VZ_CLANG=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
