/*
 * Supplies the two orders in which the 64 positions of a block are walked, the zig-zag computed on
 * first use and the alternate scan held as a constant, along with a default intra matrix.
 */
#include "kalemdec/decoder/internal/scan_tables.h"

namespace kalem {

namespace {

// The zig-zag walks the anti-diagonals, upward on even ones and downward on odd ones.
struct Zigzag {
  uint8_t scan[64];
  Zigzag() {
    int i = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
      for (int k = 0; k <= diagonal; ++k) {
        // Diagonal 1 yields positions 1 and 8, diagonal 2 yields 16, 9 and 2.
        const int row = diagonal % 2 == 0 ? diagonal - k : k;
        const int column = diagonal - row;
        // Diagonals past 7 start and end outside the block; with those cells skipped, exactly 64
        // entries are written.
        if (row < 8 && column < 8) scan[i++] = static_cast<uint8_t>(row * 8 + column);
      }
    }
  }
};

}  // namespace

const uint8_t* ZigzagScan() {
  static const Zigzag table;
  return table.scan;
}

// Indexed like the zig-zag, by scan index, so ArrangeInScan takes either table.
const uint8_t kAlternateScan[64] = {0,  8,  16, 24, 1, 9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3, 11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5, 13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7, 15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

const uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

}  // namespace kalem
