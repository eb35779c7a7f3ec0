/* git names this header in mixed case; MinGW-w64 ships it in lower case. */
#include <tlhelp32.h>
