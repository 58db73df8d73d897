// The engine's growable array of pointer-sized values: four slots inside the object,
// then a heap array. Owners read m_size and data directly; elements are not owned.
#pragma once

#include <cstdint>

struct UT_Vector {
  uint32_t m_size;
  uint32_t reserved;  // counted with m_size when testing for a full vector
  uint32_t capacity;
  uint32_t growthStep;  // 0: geometric growth
  uintptr_t* data;
  uintptr_t inlineStorage[4];

  void init();
  void free();
  int grow();  // 0 or 1001
  int add(uintptr_t value);
  bool remove(uintptr_t value);
  // An index past the end is logged and changes nothing.
  void removeAt(uint32_t index, uintptr_t* out);
  bool contains(uintptr_t value) const;
};
