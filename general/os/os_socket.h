// The engine's non-blocking IPv4 sockets: UDP and TCP with a stored default
// destination, waiting with a time-out, multicast time-to-live, interface and group
// membership, host names and the multicast address test. Addresses and ports are
// passed in host byte order; every call answers an engine result code.
#pragma once

#include <cstdint>

enum : int32_t { OS_SOCKET_UDP = 0, OS_SOCKET_TCP = 1 };
// The socket code of a name that does not resolve (the socket module's codes are 0xA0000 + n).
enum : int32_t { OS_ERR_SOCKET_HOST_NOT_FOUND = 0xA000E };

// Owned by the caller's handle until OS_SocketClose.
struct OS_Socket {
  int handle;             // -1 when closed
  uint32_t destAddress;   // network byte order
  uint16_t destPort;      // network byte order
  uint32_t localAddress;  // network byte order; also the interface of the last group join
  uint16_t localPort;     // network byte order
};

// Socket error numbers as the engine knows them (10035 would block, ...) to result codes.
int32_t OS_SocketMapError(int socketError);
// A system errno as one of those numbers.
int OS_SocketErrorNumber(int systemErrno);

int32_t OS_SocketStartup(OS_Socket** sock);
int32_t OS_SocketCreate(int type, OS_Socket** sock);
int32_t OS_SocketOpen(int type, uint32_t address, uint16_t port, int reuse, OS_Socket** sock);
int32_t OS_SocketOpenPort(int type, uint16_t port, OS_Socket** sock);
int32_t OS_SocketSetReuse(OS_Socket* sock, int reuse);
int32_t OS_SocketBind(OS_Socket* sock, uint32_t address, uint16_t port);
int32_t OS_SocketSetDestination(OS_Socket* sock, uint32_t address, uint16_t port);
int32_t OS_SocketSetRemoteHost(OS_Socket* sock, const char* hostName, uint16_t port);
int32_t OS_SocketConnect(OS_Socket* sock, uint32_t address, uint16_t port);
int32_t OS_SocketConnectHost(OS_Socket* sock, const char* hostName, uint16_t port);
int32_t OS_SocketSend(OS_Socket* sock, const void* dataToSend, uint32_t length, uint32_t* sent);
// A datagram socket receives empty datagrams as 0 bytes; a stream socket reads 0 bytes
// as its peer having closed.
int32_t OS_SocketReceive(OS_Socket* sock, void* buffer, uint32_t length, uint32_t* received,
                         uint32_t* fromAddress);
int32_t OS_SocketReceiveFrom(OS_Socket* sock, void* buffer, uint32_t length, uint32_t* received,
                             uint32_t* fromAddress, uint16_t* fromPort);
// Modes 0 and 3 wait for reading, 1 and 2 for writing; a negative time-out waits
// without limit.
int32_t OS_SocketWaitReadable(OS_Socket* sock, int mode, double timeoutSeconds, int* ready);
int32_t OS_SocketSetReceiveBufferSize(OS_Socket* sock, int bytes);
int32_t OS_SocketGetLocalAddress(OS_Socket* sock, uint32_t* address);
int32_t OS_SocketResolveHost(const char* hostName, uint32_t* address);
int32_t OS_SocketSetMulticastTTL(OS_Socket* sock, int ttl);
int32_t OS_SocketSetMulticastInterface(OS_Socket* sock, uint32_t interfaceAddress);
int32_t OS_SocketJoinGroupAddress(OS_Socket* sock, uint32_t group, uint16_t port, int ttl,
                                  uint32_t interfaceAddress);
int32_t OS_SocketJoinGroupOnInterface(OS_Socket* sock, const char* groupName, uint16_t port,
                                      int ttl, uint32_t interfaceAddress);
int32_t OS_SocketJoinGroup(OS_Socket* sock, const char* groupName, uint16_t port, int ttl);
// Every listed interface except 0.0.0.0 and 127.0.0.1; stops at the first failure.
int32_t OS_SocketJoinGroupAllInterfaces(OS_Socket* sock, const char* groupName, uint16_t port,
                                        int ttl);
int32_t OS_SocketLeaveGroupOnInterface(OS_Socket* sock, uint32_t interfaceAddress);
int32_t OS_SocketLeaveGroup(OS_Socket* sock);
int32_t OS_SocketLeaveGroupAllInterfaces(OS_Socket* sock);
// The up IPv4 interfaces with an address (at most 64, host byte order), read once.
int32_t OS_SocketGetInterfaces(const uint32_t** list, uint32_t* count);
// The address this host sends from, to name in what it announces: its first interface address
// other than 0 and the loopback, else the loopback when it has only that; 0 when none.
uint32_t OS_SocketHostAddress();
// "ff..." (IPv6, case-sensitive) or a dotted address from 224.0.0.0 to 239.255.255.255.
bool OS_SocketIsMulticastAddress(const char* text);
int32_t OS_SocketClose(OS_Socket* sock);
