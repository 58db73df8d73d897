/*
 * Maps kernel statuses to the Win32 error codes that clients read after a failed open or
 * device-control call.
 */
#include "kernel/ntstatus.h"

// For example, a request on a closed file fails with STATUS_INVALID_HANDLE, which the client sees
// as error 6.
DWORD Kr4Win32ErrorFromStatus(NTSTATUS status) {
  switch (status) {
    case STATUS_SUCCESS:
      return 0;
    case STATUS_INVALID_PARAMETER:
      return 87;  // ERROR_INVALID_PARAMETER
    case STATUS_UNSUCCESSFUL:
      return 31;  // ERROR_GEN_FAILURE
    case STATUS_NO_MEMORY:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case STATUS_INSUFFICIENT_RESOURCES:
      return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_ACCESS_DENIED:
      return 5;  // ERROR_ACCESS_DENIED
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return 2;  // ERROR_FILE_NOT_FOUND
    case STATUS_OBJECT_NAME_INVALID:
      return 123;  // ERROR_INVALID_NAME
    case STATUS_OBJECT_NAME_COLLISION:
      return 183;  // ERROR_ALREADY_EXISTS
    case STATUS_INVALID_DEVICE_REQUEST:
      return 1;  // ERROR_INVALID_FUNCTION
    case STATUS_DEVICE_NOT_CONNECTED:
      return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case STATUS_CANCELLED:
      return 995;  // ERROR_OPERATION_ABORTED
    case STATUS_INVALID_HANDLE:
      return 6;  // ERROR_INVALID_HANDLE
    // Any status without a case ends here, success codes other than STATUS_SUCCESS included, so a
    // new status needs its own case to be told apart.
    default:
      return 317;  // ERROR_MR_MID_NOT_FOUND
  }
}
