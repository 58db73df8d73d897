/*
 * Answers QueryInterface by walking an interface map in order, leaving *object null when nothing
 * matches.
 */
#include "com/object.h"

HRESULT Kr4MapQueryInterface(void* self, const Kr4InterfaceEntry* map, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Answered before the walk, so the object's identity is the same pointer whichever interface was
  // asked.
  if (iid == IID_IUnknown && map->cast) {
    *object = map->cast(self);
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
  }
  for (; map->cast || map->delegate; ++map) {
    if (map->iid && *map->iid != iid) continue;
    if (map->cast) {
      *object = map->cast(self);
      static_cast<IUnknown*>(*object)->AddRef();
      return S_OK;
    }
    // The delegate counts the reference itself; a refusal only moves on to the next entry.
    if (SUCCEEDED(map->delegate(self, iid, object)) && *object) return S_OK;
    *object = nullptr;
  }
  return E_NOINTERFACE;
}
