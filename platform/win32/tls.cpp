/*
 * Provides the Windows TLS calls on pthread keys, handing out the key's own number as the index,
 * so each thread reads back its own value, or null before it sets one.
 */
#include <pthread.h>

#include "win32/sync.h"

DWORD TlsAlloc() {
  pthread_key_t key;
  // With no destructor, a stored pointer is not freed when its thread ends.
  if (pthread_key_create(&key, nullptr) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
  }
  static_assert(sizeof(pthread_key_t) <= sizeof(DWORD), "TLS index width");
  return DWORD(key);
}

BOOL TlsFree(DWORD index) {
  if (pthread_key_delete(pthread_key_t(index)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  // Windows clears the error so that a stored null can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  return pthread_getspecific(pthread_key_t(index));
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (pthread_setspecific(pthread_key_t(index), value) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
