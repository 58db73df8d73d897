/*
 * Keeps a table from board type to factory, filled by BoardTypeRegistration objects and searched
 * by makeBoard, which startBoards hands to the kernel layer as its way to create each unit.
 */
#include "board/internal/board_factory.h"

#include <cstdio>
#include <map>

#include "kernel/system.h"

namespace board {
namespace {

std::map<int, BoardFactory>& factories() {
  // Built on first use, so a registration made during static initialisation finds it in whatever
  // order source files initialise; never deleted.
  static auto* table = new std::map<int, BoardFactory>;
  return *table;
}

}  // namespace

BoardTypeRegistration::BoardTypeRegistration(int type, BoardFactory factory) {
  // A second registration of a type replaces the first.
  factories()[type] = factory;
}

std::unique_ptr<kernel::PciBoard> makeBoard(int unit, const BoardSettings& settings,
                                            std::string* error) {
  auto it = factories().find(settings.type);
  if (it == factories().end()) {
    if (error) *error = "no board model of type " + std::to_string(settings.type);
    return nullptr;
  }
  return it->second(unit, settings, error);
}

bool startBoards(const std::vector<BoardSettings>& boards) {
  return kernel::startKernel(int(boards.size()), [&](int unit) {
    std::string error;
    auto board = makeBoard(unit, boards[unit], &error);
    if (!error.empty()) std::fprintf(stderr, "board %d: %s\n", unit, error.c_str());
    return board;
  });
}

}  // namespace board
