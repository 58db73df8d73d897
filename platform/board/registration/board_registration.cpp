// The board models of this build, plugged into the kernel layer: the KR4
// model makes both board types, and the layer finds its boards in KR4_BOARDS.
// Built as an object library, so that a program linking it always has them.
#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "kernel/system.h"

namespace {

std::unique_ptr<kernel::PciBoard> makeKr4(int unit, const board::BoardSettings& settings,
                                          std::string* error) {
  return std::make_unique<board::Kr4Board>(unit, settings, error);
}

const board::BoardTypeRegistration kType1(1, makeKr4);
const board::BoardTypeRegistration kType3(3, makeKr4);

const kernel::BoardSourceRegistration kFromEnvironment([] {
  board::startBoards(board::boardSettingsFromEnvironment());
});

}  // namespace
