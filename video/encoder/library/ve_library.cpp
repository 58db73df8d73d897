// libve.so: the whole encoder library with only its thirteen entry points visible.
#include "video/encoder/ve.h"
