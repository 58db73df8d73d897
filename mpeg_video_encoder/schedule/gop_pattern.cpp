/*
 * Type tables are built once in the constructor, and each query is then a plain index by picture
 * number. With uniform groups one table repeats from number 0; otherwise a separate first group
 * covers the first N numbers and the steady table takes over after it. Flags are laid over the
 * finished types last, because they overwrite some of them.
 */
#include "mpeg_video_encoder/schedule/gop_pattern.h"

namespace venc {

GopPattern::GopPattern(Order order, int n, int m, int distance, bool uniform) {
  // Leaving here keeps the steady table empty and the picture count at 0, so no type may be
  // queried: the lookup would take a remainder by zero.
  if (n <= 0 || m < 0 || m > n || distance > n) return;
  pictureCount_ = n;
  referenceDistance_ = m;
  encodedImageDistance_ = distance;
  uniformGroups_ = uniform;
  if (distance >= 2) {
    if (referenceDistance_ >= 1) referenceDistance_ = 1;
    // Rounds the group up to a whole number of encoded distances: 10 pictures at distance 4 become
    // 12.
    if (pictureCount_ % distance != 0) pictureCount_ += distance - pictureCount_ % distance;
  }
  steadyGroup_.resize(static_cast<std::size_t>(pictureCount_));
  if (uniformGroups_) {
    FillFirstGroup(order, steadyGroup_);
  } else {
    firstGroup_.resize(static_cast<std::size_t>(pictureCount_));
    FillFirstGroup(order, firstGroup_);
    FillFlags(firstGroup_);
    FillSteadyGroup(order, steadyGroup_);
  }
  FillFlags(steadyGroup_);
}

void GopPattern::FillFirstGroup(Order order, std::vector<Entry>& table) const {
  const int n = pictureCount_, m = referenceDistance_;
  for (int i = 0; i < n; ++i) {
    int type = kPictureB;
    // With N 6 and M 3, display order gives I B B P B P, the last picture being forced to P, while
    // coding order gives I P B B P B.
    if (m == 0 || n == 1 || i == 0) type = kPictureI;
    else if (order == Order::Display) type = (i == n - 1 || i % m == 0) ? kPictureP : kPictureB;
    else type = (i - 1) % m == 0 ? kPictureP : kPictureB;
    table[static_cast<std::size_t>(i)].type = type;
  }
}

void GopPattern::FillSteadyGroup(Order order, std::vector<Entry>& table) const {
  const int n = pictureCount_, m = referenceDistance_;
  for (Entry& e : table) e.type = (m == 0 || n == 1) ? kPictureI : kPictureB;
  if (m == 0 || n == 1) return;
  if (order == Order::Display) {
    table[static_cast<std::size_t>(m - 1)].type = kPictureI;
    if (m < n - 1)
      for (int i = m; i <= n - 2; ++i)
        if ((i + 1) % m == 0) table[static_cast<std::size_t>(i)].type = kPictureP;
    table[static_cast<std::size_t>(n - 1)].type = kPictureP;
  } else {
    table[0].type = kPictureI;
    for (int i = m; i < n; ++i)
      if (i % m == 0) table[static_cast<std::size_t>(i)].type = kPictureP;
  }
}

void GopPattern::FillFlags(std::vector<Entry>& table) const {
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i].flag = 0;
    // At distance 4, entries 1, 2 and 3 of each four become flagged P pictures and entry 0 keeps
    // its type.
    if (encodedImageDistance_ >= 2 && i % static_cast<std::size_t>(encodedImageDistance_) != 0) {
      table[i].type = kPictureP;
      table[i].flag = 1;
    }
  }
}

const GopPattern::Entry& GopPattern::EntryFor(int number) const {
  if (!uniformGroups_ && number < pictureCount_)
    return firstGroup_[static_cast<std::size_t>(number)];
  return steadyGroup_[static_cast<std::size_t>(number % pictureCount_)];
}

int GopPattern::GetPictureType(int number) const { return EntryFor(number).type; }

std::uint8_t GopPattern::GetPictureFlag(int number) const { return EntryFor(number).flag; }

}  // namespace venc
