// A chip sub-component owned by a CChipOwner on a simulated board, and the
// board's I2C log read as whole transfers.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "board_control/tests/board_fixture.h"
#include "board_control/tests/chip_owner.h"
#include "com/ptr.h"

namespace kr4test {

// One write transfer: the chip's address, then the sub-address and the data bytes.
struct Transfer {
  uint8_t address;
  std::vector<uint8_t> bytes;  // sub-address first
  bool operator==(const Transfer&) const = default;
};

inline std::vector<Transfer> Transfers(const std::vector<board::I2cEvent>& log) {
  using board::I2cEvent;
  std::vector<Transfer> transfers;
  bool addressNext = false;
  for (const I2cEvent& e : log) {
    if (e.kind == I2cEvent::Start) {
      addressNext = true;
    } else if (e.kind == I2cEvent::Write && addressNext) {
      transfers.push_back({e.value, {}});
      addressNext = false;
    } else if (e.kind == I2cEvent::Write) {
      transfers.back().bytes.push_back(e.value);
    }
  }
  return transfers;
}

class ChipFixture : public BoardFixture {
 protected:
  // A chip of this class owned by a fresh owner on the board's bus.
  template <class Chip>
  Chip* Make() {
    Drop();
    Kr4CreateComObject<CChipOwner>(nullptr, IID_IBaseComponent,
                                   reinterpret_cast<void**>(&ownerHolder_));
    owner_ = static_cast<CChipOwner*>(ownerHolder_.Get());
    owner_->bus = &bus();
    owner_->window1 = window1();
    Kr4CreateComObject<Chip>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&chipHolder_));
    chipHolder_->put_Owner(ownerHolder_.Get());
    return static_cast<Chip*>(chipHolder_.Get());
  }
  void TearDown() override {
    Drop();
    BoardFixture::TearDown();
  }
  void Drop() {
    if (chipHolder_) chipHolder_->put_Owner(nullptr);
    chipHolder_ = {};
    ownerHolder_ = {};
  }

  Kr4ComPtr<IBaseComponent> ownerHolder_, chipHolder_;
  CChipOwner* owner_ = nullptr;
};

}  // namespace kr4test
