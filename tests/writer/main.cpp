// The writer tests' application object (the session component and the emulator need
// an event loop) comes from the shared main, tests/TestMain.cpp.
