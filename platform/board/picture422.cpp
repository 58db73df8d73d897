/*
 * Sizes a picture's planes and fills them with black.
 */
#include "board/video_source.h"

namespace board {

void Picture422::resize(int w, int h) {
  width = w;
  height = h;
  y.assign(size_t(w) * h, 16);
  // Chroma is halved across, not down; 128 is colourless.
  cb.assign(size_t(w / 2) * h, 128);
  cr.assign(size_t(w / 2) * h, 128);
}

}  // namespace board
