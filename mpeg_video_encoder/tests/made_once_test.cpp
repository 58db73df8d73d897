// MadeOnce: the first asker of a recipe makes the file, later askers get copies of their own
// without running the tool again, and a failed make keeps nothing; PrintedOnce runs a command
// once for the same bytes, wherever they lie.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace {

using venc::fixture::MadeOnce;
using venc::fixture::PrintedOnce;
using venc::fixture::ReadAll;
using venc::fixture::TempDir;
using venc::fixture::WriteFile;
using Bytes = std::vector<std::uint8_t>;

TEST(MadeOnce, MakesEachRecipeOnceAndGivesEveryAskerItsOwnCopy) {
  TempDir dir;
  // A recipe of this run alone: its folder's name is new.
  const std::string recipe = "made-once test in " + (dir / "").string();
  int makes = 0;
  const auto writing = [&](const std::filesystem::path& file, Bytes bytes) {
    return std::function<bool()>([&makes, file, bytes] {
      ++makes;
      WriteFile(file, bytes);
      return true;
    });
  };
  ASSERT_TRUE(MadeOnce(recipe, dir / "first.bin", writing(dir / "first.bin", {1, 2, 3})));
  ASSERT_TRUE(MadeOnce(recipe, dir / "second.bin", writing(dir / "second.bin", {9})));
  EXPECT_EQ(makes, 1);
  EXPECT_EQ(ReadAll(dir / "second.bin"), (Bytes{1, 2, 3}));
  // A copy is its asker's own: changing it changes no later asker's.
  WriteFile(dir / "second.bin", {7});
  ASSERT_TRUE(MadeOnce(recipe, dir / "third.bin", writing(dir / "third.bin", {9})));
  EXPECT_EQ(ReadAll(dir / "third.bin"), (Bytes{1, 2, 3}));
  // The file's extension, which tells a tool what to write, is part of the recipe.
  ASSERT_TRUE(MadeOnce(recipe, dir / "other.mpg", writing(dir / "other.mpg", {5})));
  EXPECT_EQ(makes, 2);
  EXPECT_EQ(ReadAll(dir / "other.mpg"), (Bytes{5}));

  const std::string failing = recipe + ", failing first";
  EXPECT_FALSE(MadeOnce(failing, dir / "a.bin", [&makes] { return ++makes < 0; }));
  ASSERT_TRUE(MadeOnce(failing, dir / "b.bin", writing(dir / "b.bin", {4})));
  EXPECT_EQ(makes, 4);
  EXPECT_EQ(ReadAll(dir / "b.bin"), (Bytes{4}));
}

TEST(MadeOnce, PrintsOnceForTheSameBytes) {
  TempDir dir;
  // The command counts its runs in a file of this run alone, then prints what it was given.
  const std::string command =
      "sh -c 'echo run >> \"$0\"; cat \"$1\"' '" + (dir / "runs").string() + "'";
  WriteFile(dir / "a.bin", {'x', 'y'});
  WriteFile(dir / "b.bin", {'x', 'y'});
  WriteFile(dir / "c.bin", {'x', 'z'});
  EXPECT_EQ(PrintedOnce(command, dir / "a.bin"), "xy");
  EXPECT_EQ(PrintedOnce(command, dir / "b.bin"), "xy");
  EXPECT_EQ(ReadAll(dir / "runs").size(), 4u);  // one "run\n"
  EXPECT_EQ(PrintedOnce(command, dir / "c.bin"), "xz");
  EXPECT_EQ(ReadAll(dir / "runs").size(), 8u);
}

}  // namespace
