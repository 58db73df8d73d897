/*
 * Makes UUIDs from the kernel's random bytes and turns them into text that lives on the C heap,
 * which is why RpcStringFreeA releases it with free.
 */
#include "win32/rpc.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "win32/guid.h"

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  BYTE bytes[16];
  // A short or interrupted read goes round again for the bytes still needed.
  for (size_t got = 0; got < sizeof bytes;) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += size_t(n);
  }
  memcpy(uuid, bytes, sizeof bytes);
  // Only the top four bits change: 0x1ABC becomes 0x4ABC.
  uuid->Data3 = WORD((uuid->Data3 & 0x0FFF) | 0x4000);    // version 4: random
  uuid->Data4[0] = BYTE((uuid->Data4[0] & 0x3F) | 0x80);  // the standard variant
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* text) {
  if (uuid == nullptr || text == nullptr) return RPC_S_INVALID_ARG;
  std::string braced = Kr4GuidToString(*uuid);
  // Drops the first and last characters, the braces.
  std::string bare = braced.substr(1, braced.size() - 2);
  std::transform(bare.begin(), bare.end(), bare.begin(),
                 [](unsigned char c) { return char(tolower(c)); });
  *text = reinterpret_cast<RPC_CSTR>(strdup(bare.c_str()));
  return *text ? RPC_S_OK : RPC_S_OUT_OF_MEMORY;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  // The pointer is nulled next, so a repeated call frees null, which does nothing.
  free(*text);
  *text = nullptr;
  return RPC_S_OK;
}
