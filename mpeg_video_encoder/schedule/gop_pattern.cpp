#include "mpeg_video_encoder/schedule/gop_pattern.h"

namespace venc {

GopPattern::GopPattern(Order order, int n, int m, int distance, bool uniform) {
  if (n <= 0 || m < 0 || m > n || distance > n) return;
  pictureCount = n;
  referenceDistance = m;
  encodedImageDistance = distance;
  uniformGroups = uniform;
  if (distance >= 2) {
    if (referenceDistance >= 1) referenceDistance = 1;
    if (pictureCount % distance != 0) pictureCount += distance - pictureCount % distance;
  }
  steadyGroup.resize(static_cast<std::size_t>(pictureCount));
  if (uniformGroups) {
    FillFirstGroup(order, steadyGroup);
  } else {
    firstGroup.resize(static_cast<std::size_t>(pictureCount));
    FillFirstGroup(order, firstGroup);
    FillFlags(firstGroup);
    FillSteadyGroup(order, steadyGroup);
  }
  FillFlags(steadyGroup);
}

void GopPattern::FillFirstGroup(Order order, std::vector<Entry>& table) const {
  const int n = pictureCount, m = referenceDistance;
  for (int i = 0; i < n; ++i) {
    int type = kPictureB;
    if (m == 0 || n == 1 || i == 0) type = kPictureI;
    else if (order == Order::Display) type = (i == n - 1 || i % m == 0) ? kPictureP : kPictureB;
    else type = (i - 1) % m == 0 ? kPictureP : kPictureB;
    table[static_cast<std::size_t>(i)].type = type;
  }
}

void GopPattern::FillSteadyGroup(Order order, std::vector<Entry>& table) const {
  const int n = pictureCount, m = referenceDistance;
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
    if (encodedImageDistance >= 2 && i % static_cast<std::size_t>(encodedImageDistance) != 0) {
      table[i].type = kPictureP;
      table[i].flag = 1;
    }
  }
}

const GopPattern::Entry& GopPattern::EntryFor(int number) const {
  if (!uniformGroups && number < pictureCount) return firstGroup[static_cast<std::size_t>(number)];
  return steadyGroup[static_cast<std::size_t>(number % pictureCount)];
}

int GopPattern::GetPictureType(int number) const { return EntryFor(number).type; }

std::uint8_t GopPattern::GetPictureFlag(int number) const { return EntryFor(number).flag; }

}  // namespace venc
