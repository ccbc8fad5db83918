// Shared libraries are assembled from the subsystem archives; this file only gives CMake a source.
