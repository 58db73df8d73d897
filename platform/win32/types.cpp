#include "win32/types.h"
