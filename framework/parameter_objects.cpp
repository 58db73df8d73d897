/*
 * Copies and destroys parameters through their concrete class, chosen by get_Type. Both switches
 * must list the same types: a class added to only one could be cloned but not deleted, or the
 * reverse.
 */
#include "framework/parameter_objects.h"

#include "framework/x_bool.h"
#include "framework/x_int.h"
#include "framework/x_text.h"

namespace {

// The type code names the exact class; the classes have no virtual destructor.
template <class Class>
void Destroy(X_PARAMETER* parameter) {
  Class* object = static_cast<Class*>(parameter);
  // Does by hand what delete does with a virtual destructor: the destructor runs first, qualified
  // to avoid virtual dispatch, then the class's own operator delete takes the memory.
  object->Class::~Class();
  Class::operator delete(object);
}

}  // namespace

X_PARAMETER* CloneParameterObject(X_PARAMETER* source) {
  switch (source->get_Type()) {
    case X_TYPE_ENUM:
      return new X_ENUM(*static_cast<X_ENUM*>(source));
    case X_TYPE_INT:
      return new X_INT(*static_cast<X_INT*>(source));
    case X_TYPE_BOOL:
      return new X_BOOL(*static_cast<X_BOOL*>(source));
    case X_TYPE_TEXT:
      return new X_TEXT(*static_cast<X_TEXT*>(source));
  }
  return nullptr;
}

void DeleteParameterObject(X_PARAMETER* parameter) {
  if (!parameter) return;
  switch (parameter->get_Type()) {
    case X_TYPE_ENUM:
      Destroy<X_ENUM>(parameter);
      break;
    case X_TYPE_INT:
      Destroy<X_INT>(parameter);
      break;
    case X_TYPE_BOOL:
      Destroy<X_BOOL>(parameter);
      break;
    case X_TYPE_TEXT:
      Destroy<X_TEXT>(parameter);
      break;
  }
}
