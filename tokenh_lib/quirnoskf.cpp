// The shared library is assembled from the middleware layers (see CMakeLists.txt);
// this unit only gives the target a source of its own.
