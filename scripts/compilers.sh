# Sourced by the scripts that build in build/ (run.sh, test.sh, bench/run.sh and
# scripts/screenshot.sh), so that they all configure it with clang 14: with the test programs'
# shared precompiled header, which g++ reads too slowly to gain from, it built everything in 70 %
# of g++'s processor time. A folder configured with another compiler is configured afresh.
VZ_CLANG=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
