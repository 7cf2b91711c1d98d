// Compiles the shared precompiled header for programs (-fPIE); it holds no code.
