# Sourced by run.sh and test.sh. The plain build (build/, shared by both) uses clang 14: it
# compiled this code base in 70 % of g++'s processor time, and the test programs' shared
# precompiled header saves it a further part, where g++'s cost as much to read as it saved.
# A folder configured with another compiler is configured afresh.
VZ_CLANG=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
