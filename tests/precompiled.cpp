// Builds the test programs' precompiled header (see precompiled.h); holds no code.
