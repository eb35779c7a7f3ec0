/* git names this header in mixed case; MinGW-w64 ships it in lower case. */
#include <psapi.h>
