# Removes the run-time search path of a library: cmake -DLIB=<file> -P RemoveRunPath.cmake
file(RPATH_REMOVE FILE "${LIB}")
