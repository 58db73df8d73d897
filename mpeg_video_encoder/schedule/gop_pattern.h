#pragma once

#include <cstdint>
#include <vector>

namespace venc {

// Picture coding types as the stream carries them.
enum PictureType : int { kPictureI = 1, kPictureP = 2, kPictureB = 3 };

// Which coding type each picture of the sequence gets, in display order (for
// the scheduler) or coding order (for the rate controller's group budget): a
// first group that may differ from the steady group repeated after it.
class GopPattern {
 public:
  enum class Order { Display, Coding };

  GopPattern(Order order, int pictureCount, int referenceDistance, int encodedImageDistance,
             bool uniformGroups);

  // False when the parameters were refused (N 0, M > N or distance > N).
  bool IsUsable() const { return !steadyGroup_.empty(); }
  int PictureCount() const { return pictureCount_; }
  int ReferenceDistance() const { return referenceDistance_; }

  int GetPictureType(int number) const;
  // Set on a picture between two encoded images.
  std::uint8_t GetPictureFlag(int number) const;

 private:
  struct Entry {
    int type = kPictureB;
    std::uint8_t flag = 0;
  };

  const Entry& EntryFor(int number) const;
  void FillFirstGroup(Order order, std::vector<Entry>& table) const;
  void FillSteadyGroup(Order order, std::vector<Entry>& table) const;
  void FillFlags(std::vector<Entry>& table) const;

  int pictureCount_ = 0;
  int referenceDistance_ = 0;
  int encodedImageDistance_ = 0;
  bool uniformGroups_ = false;
  std::vector<Entry> firstGroup_;   // empty with uniform groups
  std::vector<Entry> steadyGroup_;  // the first-group pattern with uniform groups
};

}  // namespace venc
