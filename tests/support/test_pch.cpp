// Compiles the test programs' precompiled header (see CMakeLists.txt); nothing of its own.
