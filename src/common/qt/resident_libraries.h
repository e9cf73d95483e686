#pragma once

// Keeps every library loaded now resident until the process ends.
//
// The GL driver is unloaded when the application object goes; the leak checker, which runs
// after that, can then no longer name the module of the driver's own allocations, and the
// suppressions of system-library leaks miss them. Called once the libraries are loaded.
void keep_loaded_libraries_resident();
