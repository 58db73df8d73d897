// A shared library without the in-process server entry points.
extern "C" int kr4NotAServer() { return 1; }
