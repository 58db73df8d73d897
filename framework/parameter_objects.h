// Parameter objects made and deleted by their type code, for lists of clones.
#pragma once

#include "framework/parameter_interfaces.h"

// A new object of the source's class, copied from it; null for an unknown type.
X_PARAMETER* CloneParameterObject(X_PARAMETER* source);
// Deletes an object that CloneParameterObject or new made.
void DeleteParameterObject(X_PARAMETER* parameter);
