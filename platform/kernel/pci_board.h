// One board on the PCI bus as the kernel layer and the drivers see it: its
// BAR0 registers, its configuration space, its interrupt line and the bus's
// view of host memory. Board models implement it; nothing in the layer knows
// which model sits behind it.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/dma_space.h"

namespace kernel {

// Receives a board's interrupt: on the board's clock thread (real time), on a
// thread that catches its clock up, or on the thread that steps a manual board,
// never with a board lock held.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void interrupt() = 0;
};

class PciBoard {
 public:
  virtual ~PciBoard() = default;

  // 32-bit register access at a BAR0 offset.
  virtual uint32_t read(uint32_t offset) = 0;
  virtual void write(uint32_t offset, uint32_t value) = 0;
  // Logs an access that a register window refused.
  virtual void recordFault(const char* what, uint32_t offset) = 0;

  // The first 64 bytes of the PCI configuration header.
  virtual std::array<uint8_t, 64> pciConfig() const = 0;

  // Null disconnects, after a running interrupt has returned.
  virtual void connectInterrupt(InterruptSink* sink) = 0;
  // True when interrupts come only from a test stepping the board, so that
  // deferred work runs before the step returns.
  virtual bool manualClock() const = 0;
  // How late the deferred procedure call of this board's interrupt runs.
  virtual int dpcDelayMs() const = 0;
  // How long the host spends over each video frame it takes from the driver:
  // a slow client, while the board and the interrupt keep their pace.
  virtual int consumerDelayMs() const = 0;
  // The driver has taken back [busAddress, busAddress + length), a buffer the
  // host held; a board that checks the host lets go of what it returned acts on
  // it, others need not.
  virtual void bufferReturned(uint32_t /*busAddress*/, uint32_t /*length*/) {}
  // The driver has queued the captured frame in the buffer at busAddress for the
  // host, which gives it back through bufferReturned; a board whose clock waits
  // for the host acts on it, others need not.
  virtual void bufferQueued(uint32_t /*busAddress*/) {}
  // Brings the board to the present: a board whose frame periods are a matter of its clock
  // runs those that have ended, interrupts included, on the calling thread, which holds no
  // driver lock. The driver calls it before it answers what the board captured; others need
  // not act.
  virtual void catchUp() {}
  // True for an installation whose device interfaces stay disabled: clients
  // reach the board's device only through a symbolic link of its driver.
  virtual bool interfacesDisabled() const { return false; }

  virtual DmaSpace& dma() = 0;
};

}  // namespace kernel
