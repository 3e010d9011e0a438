// Force-included into the parser's Windows build: <windows.h> defines `near`
// and `far` as empty macros, names the portable parser code uses freely.
#pragma once
#include <windows.h>
#undef near
#undef far
