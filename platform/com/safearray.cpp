/*
 * Implements one-dimensional SAFEARRAYs of records. Callers see the descriptor, while the record
 * description sits just in front of it in the same allocation and does the initialising, copying
 * and clearing of elements. Both creation functions end in Create, and SafeArrayCopy uses it too.
 * A lock count in the descriptor holds off destruction while someone uses the data.
 */
#include "com/safearray.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "com/task_memory.h"

namespace {

// The descriptor with the record description in front of it.
struct Block {
  IRecordInfo* info;
  SAFEARRAY array;
};

// Valid just for descriptors made by Create; one built elsewhere has no Block around it.
Block* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<Block*>(reinterpret_cast<BYTE*>(array) - offsetof(Block, array));
}

BYTE* Element(SAFEARRAY* array, ULONG i) {
  // Widened before multiplying, so the offset is not computed in 32 bits.
  return static_cast<BYTE*>(array->pvData) + size_t(i) * array->cbElements;
}

// Does not clear the elements: their texts must be freed first, while info is still held.
void FreeBlock(Block* block) {
  block->info->Release();
  CoTaskMemFree(block->array.pvData);
  CoTaskMemFree(block);
}

// A record array with every element initialised.
SAFEARRAY* Create(IRecordInfo* info, ULONG count, LONG lowerBound) {
  ULONG size = 0;
  if (!info || FAILED(info->GetSize(&size)) || size == 0) return nullptr;
  // Keeps the data size within 32 bits: with records of 24 bytes, at most 178956970 elements pass.
  if (count > 0xFFFFFFFFu / size) return nullptr;
  auto* block = static_cast<Block*>(CoTaskMemAlloc(sizeof(Block)));
  if (!block) return nullptr;
  info->AddRef();
  block->info = info;
  SAFEARRAY& a = block->array;
  a = SAFEARRAY{
      1, FADF_RECORD, size, 0, CoTaskMemAlloc(size_t(count) * size), {{count, lowerBound}}};
  if (!a.pvData) {
    FreeBlock(block);
    return nullptr;
  }
  for (ULONG i = 0; i < count; ++i) info->RecordInit(Element(&a, i));
  return &a;
}

// The count is a plain field of the descriptor, so atomic access goes through a reference to it.
std::atomic_ref<ULONG> Locks(SAFEARRAY* array) { return std::atomic_ref<ULONG>(array->cLocks); }

}  // namespace

SAFEARRAY* SafeArrayCreateEx(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds, PVOID extra) {
  if (vt != VT_RECORD || dims != 1 || !bounds) return nullptr;
  return Create(static_cast<IRecordInfo*>(extra), bounds->cElements, bounds->lLbound);
}

SAFEARRAY* SafeArrayCreateVectorEx(VARTYPE vt, LONG lowerBound, ULONG count, PVOID extra) {
  if (vt != VT_RECORD) return nullptr;
  return Create(static_cast<IRecordInfo*>(extra), count, lowerBound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (Locks(array).load()) return DISP_E_ARRAYISLOCKED;
  Block* block = BlockOf(array);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
    block->info->RecordClear(Element(array, i));
  FreeBlock(block);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** target) {
  if (!target) return E_INVALIDARG;
  *target = nullptr;
  if (!source) return S_OK;
  IRecordInfo* info = BlockOf(source)->info;
  SAFEARRAY* copy = Create(info, source->rgsabound[0].cElements, source->rgsabound[0].lLbound);
  if (!copy) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < source->rgsabound[0].cElements; ++i) {
    if (FAILED(info->RecordCopy(Element(source, i), Element(copy, i)))) {
      // Create zeroed every element, so the ones not yet copied hold null texts and the partial
      // copy can be destroyed like a full one.
      SafeArrayDestroy(copy);
      return E_OUTOFMEMORY;
    }
  }
  *target = copy;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  ++Locks(array);
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  ULONG locks = Locks(array).load();
  // A failed exchange reloads locks, and the loop ends at zero, so the count never wraps.
  // Afterwards locks holds the value before the decrement: 1 means success, 0 that nothing was
  // locked.
  while (locks && !Locks(array).compare_exchange_weak(locks, locks - 1)) {
  }
  return locks ? S_OK : E_UNEXPECTED;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  SafeArrayLock(array);
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound 1 with 3 elements gives 3, and an empty array from 0 gives
// -1. The sum is made in 64 bits because the count is unsigned.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = LONG(int64_t(array->rgsabound[0].lLbound) + array->rgsabound[0].cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (!array || !vt) return E_INVALIDARG;
  *vt = VT_RECORD;
  return S_OK;
}

// The caller receives a counted reference and has to release it.
HRESULT SafeArrayGetRecordInfo(SAFEARRAY* array, IRecordInfo** info) {
  if (!array || !info) return E_INVALIDARG;
  *info = BlockOf(array)->info;
  (*info)->AddRef();
  return S_OK;
}
