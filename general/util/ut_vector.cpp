/*
 * Implements the vector on raw memory, with add growing the storage when it is full and remove
 * searching before it hands over to removeAt. init must run before any other method, and free
 * leaves the fields as they were, so init is needed again before reuse.
 */
#include "general/util/ut_vector.h"

#include <cstdlib>
#include <cstring>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"

void UT_Vector::init() {
  m_size = reserved = growthStep = 0;
  capacity = 4;
  data = inlineStorage;
}

void UT_Vector::free() {
  if (data != inlineStorage) ::free(data);
}

int UT_Vector::grow() {
  uint32_t newCapacity = growthStep ? capacity + growthStep : capacity * 3 / 2 + 1;
  auto* grown = static_cast<uintptr_t*>(malloc(size_t(newCapacity) * sizeof(uintptr_t)));
  if (!grown) return OS_ERR_MEMORY;
  // Copy before free, which releases the old heap array. A failed allocation returns earlier and
  // leaves the vector unchanged.
  memcpy(grown, data, size_t(m_size) * sizeof(uintptr_t));
  free();
  data = grown;
  capacity = newCapacity;
  return OS_OK;
}

int UT_Vector::add(uintptr_t value) {
  // Reserved slots count as used: with capacity 4 and one reserved, the fourth add already grows
  // the array.
  if (reserved + m_size == capacity) {
    if (int result = grow()) return result;
  }
  data[m_size++] = value;
  return OS_OK;
}

bool UT_Vector::remove(uintptr_t value) {
  for (uint32_t i = 0; i < m_size; ++i) {
    if (data[i] == value) {
      removeAt(i, nullptr);
      return true;
    }
  }
  return false;
}

void UT_Vector::removeAt(uint32_t index, uintptr_t* out) {
  if (index >= m_size) {
    OS_DebugAssert(__FILE__, __LINE__, "index < m_size");
    return;
  }
  if (out) *out = data[index];
  // Source and target overlap, hence memmove. Removing index 1 of 4 moves two elements down.
  memmove(data + index, data + index + 1, size_t(m_size - index - 1) * sizeof(uintptr_t));
  --m_size;
}

bool UT_Vector::contains(uintptr_t value) const {
  for (uint32_t i = 0; i < m_size; ++i)
    if (data[i] == value) return true;
  return false;
}
