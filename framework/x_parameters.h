// The parameter classes a component makes its settings from.
#pragma once

#include "framework/x_bool.h"
#include "framework/x_int.h"
#include "framework/x_text.h"
