// Board models by type. Each model registers a factory for the board types it
// simulates (from an object library, so that the registration is linked into
// every program that links the library); startBoards puts the boards that
// settings describe into the kernel layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/internal/board_settings.h"
#include "kernel/pci_board.h"

namespace board {

// Makes a board: unit numbers it; a problem that still leaves a usable board
// (a bad input file) goes to *error.
using BoardFactory = std::unique_ptr<kernel::PciBoard> (*)(int unit, const BoardSettings& settings,
                                                           std::string* error);

struct BoardTypeRegistration {
  BoardTypeRegistration(int type, BoardFactory factory);
};

// The board the settings describe; null (and *error) when no model makes its type.
std::unique_ptr<kernel::PciBoard> makeBoard(int unit, const BoardSettings& settings,
                                            std::string* error);

// Starts the kernel layer with these boards, each problem reported on stderr
// as "board N: ..."; false when the layer runs already.
bool startBoards(const std::vector<BoardSettings>& boards);

}  // namespace board
