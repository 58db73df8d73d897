// RPC's UUID calls, as far as code asks them for new unique identifiers.
#pragma once

#include "win32/types.h"

typedef GUID UUID;
typedef LONG RPC_STATUS;
typedef unsigned char* RPC_CSTR;
#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_ARG 87

// A random (version 4) UUID.
RPC_STATUS UuidCreate(UUID* uuid);
// The bare lower-case text form, to be freed with RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text);
RPC_STATUS RpcStringFreeA(RPC_CSTR* text);
