// libve.so: the whole encoder library with only its thirteen entry points visible.
#include "mab_video_coder/encoder/ve.h"
