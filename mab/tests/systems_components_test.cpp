// The scene, image and object-descriptor components: their decoder configurations, the
// units their threads write and when, and the object-descriptor updates decoded by tag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "general/mp4/mp4_bytes.h"
#include "general/mp4/mp4_descriptor.h"
#include "general/os/tests/os_test_helpers.h"
#include "mab/encoder/enc_systems_components.h"
#include "mab/tests/hex_text.h"
#include "mab/tests/recording_stream.h"

namespace {

using std::chrono::milliseconds;

using mabtest::Hex;

// Keeps each unit's flags beside what the recording stream keeps.
class FlaggedStream : public mabtest::RecordingStream {
 public:
  int writeAU(const AU_AccessUnit* unit) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flags_.push_back(unit->flags);
    }
    return RecordingStream::writeAU(unit);
  }
  std::vector<uint16_t> flags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint16_t> flags_;
};

// One component with its ring, pool and stream, run for a while.
class Harness {
 public:
  explicit Harness(ENC_SystemsComponent& component) : component_(component) {
    connector_.init(25);
    component_.setConnector(&connector_);
    component_.setOutputStream(&stream_);
    input_.width = 352;
    input_.height = 288;
  }
  ~Harness() { connector_.finalize(); }
  int init(AU_DecoderConfig** config) { return component_.init(input_, nullptr, config, &pool_); }
  void push(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(connector_.push(pool_.getBuffer(bytes.data(), uint32_t(bytes.size()), 0), 10), 0);
  }
  // Pushes the bytes (when given) after the delay, then runs on to the end.
  void runFor(milliseconds time, const std::vector<uint8_t>& pushed = {},
              milliseconds delay = milliseconds(0)) {
    ASSERT_EQ(component_.startThread(), 0);
    std::this_thread::sleep_for(delay);
    if (!pushed.empty()) push(pushed);
    std::this_thread::sleep_for(time - delay);
    component_.stopThread();
  }
  FlaggedStream& stream() { return stream_; }
  MAB_BufferPool& pool() { return pool_; }

 private:
  ENC_SystemsComponent& component_;
  MAB_Connector connector_;
  MAB_BufferPool pool_{"bifs"};
  FlaggedStream stream_;
  MAB_InputFormats input_{};
};

TEST(BifsConfig, WritesTheFieldsInOrderPaddedToAByte) {
  ENC_BifsConfig simple;
  EXPECT_TRUE(simple.setBoolean("pixelMetric", true));
  EXPECT_EQ(Hex(simple.encode()), "00 00 60");
  ENC_BifsConfig sized;
  EXPECT_TRUE(sized.setInteger("nodeIDbits", 10));
  EXPECT_TRUE(sized.setInteger("routeIDbits", 3));
  EXPECT_TRUE(sized.setInteger("PROTOIDbits", 31));
  EXPECT_TRUE(sized.setBoolean("hasSize", true));
  EXPECT_TRUE(sized.setInteger("pixelWidth", 352));
  EXPECT_TRUE(sized.setInteger("pixelHeight", 288));
  // 0 0 01010 00011 11111 1 0 1, then 352 and 288 in 16 bits each, four padding bits
  EXPECT_EQ(Hex(sized.encode()), "14 3F D0 16 00 12 00");
  EXPECT_FALSE(sized.setInteger("nodeIdBits", 1));
  EXPECT_FALSE(sized.setBoolean("isCommandStream", true));
}

TEST(BifsComponent, ConfigurationTakesTheVideoSizeUnlessASceneSizeIsSet) {
  ENC_BifsComponent component;
  Harness harness(component);
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(harness.init(&config), 0);
  EXPECT_EQ(config->objectTypeIndication, 2u);
  EXPECT_EQ(config->streamType, 3u);
  EXPECT_EQ(config->bufferSizeDB, 1024u);
  EXPECT_EQ(config->timeScale, 1000u);
  EXPECT_EQ(Hex({config->decoderSpecificInfo,
                 config->decoderSpecificInfo + config->decoderSpecificInfoSize}),
            "14 00 70 16 00 12 00");
  component.setSceneSize(640, -1);
  ASSERT_EQ(harness.init(&config), 0);
  EXPECT_EQ(config->decoderSpecificInfo[3], 0x28);  // 640 = 0x280 after the first 20 bits
}

// Without a command the empty scene is repeated about once a second, from time 0; text that
// does not encode adds no unit and goes back to its pool.
TEST(BifsComponent, RepeatsTheEmptySceneAndDropsTextThatDoesNotEncode) {
  ENC_BifsComponent component;
  Harness harness(component);
  ASSERT_EQ(harness.init(nullptr), 0);
  const std::string text = "Update { action \"SCENEREPLACE\" }";
  // The text wakes the thread at 300 ms, which then writes nothing until a second later.
  harness.runFor(milliseconds(1250), {text.begin(), text.end()}, milliseconds(300));
  std::vector<mabtest::RecordingStream::Unit> units = harness.stream().units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].cts, 0);
  EXPECT_GE(units[1].cts, 1000);
  for (const auto& unit : units) EXPECT_EQ(Hex(unit.bytes), "C0 10 80");
  for (uint16_t flags : harness.stream().flags()) EXPECT_EQ(flags, 3);
  EXPECT_EQ(harness.pool().freeCount(), harness.pool().allocatedCount());
}

// With the session's media clock the empty scene stands at each whole second the media has
// passed, however little time the thread has run.
TEST(BifsComponent, RepeatsTheSceneAtEachSecondOfTheMedia) {
  ENC_BifsComponent component;
  component.setMediaClock([] { return int64_t(3500); });
  Harness harness(component);
  ASSERT_EQ(harness.init(nullptr), 0);
  harness.runFor(milliseconds(0));
  std::vector<int64_t> times;
  for (const auto& unit : harness.stream().units()) times.push_back(unit.cts);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 1000, 2000, 3000}));
  for (uint16_t flags : harness.stream().flags()) EXPECT_EQ(flags, 3);
}

TEST(ImageComponent, RefusesAnIntervalThatIsNotPositive) {
  for (float interval : {0.0f, -1.0f}) {
    ENC_ImageComponent component({{}, interval});
    Harness harness(component);
    EXPECT_EQ(harness.init(nullptr), 1000) << interval;
  }
  ENC_ImageComponent component({{}, 2.0f});
  Harness harness(component);
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(harness.init(&config), 0);
  EXPECT_EQ(config->objectTypeIndication, 108u);
  EXPECT_EQ(config->maxBitrate, 1312000u);
  EXPECT_EQ(Hex({config->decoderSpecificInfo, config->decoderSpecificInfo + 7}),
            "00 09 00 00 00 00 03");
}

TEST(ImageComponent, RepeatsTheLastPictureAtItsInterval) {
  ENC_ImageComponent component({{}, 0.25f});
  Harness harness(component);
  ASSERT_EQ(harness.init(nullptr), 0);
  const std::vector<uint8_t> picture = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  harness.runFor(milliseconds(900), picture);
  std::vector<mabtest::RecordingStream::Unit> units = harness.stream().units();
  std::vector<uint16_t> flags = harness.stream().flags();
  // A loaded machine may wake the thread late, never early; the stop wakes it for a last one.
  ASSERT_GE(units.size(), 2u);
  EXPECT_LE(units.size(), 5u);
  EXPECT_EQ(flags[0], 1);
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].bytes, picture);
    if (i > 0) {
      EXPECT_EQ(flags[i], 3);
      if (i + 1 < units.size()) {
        EXPECT_GE(units[i].cts - units[i - 1].cts, 200);
      }
    }
  }
  EXPECT_EQ(harness.pool().freeCount(), harness.pool().allocatedCount());
}

// A session that never gets a picture ends with the black dot, which a decoder reads as one
// black pixel.
TEST(ImageComponent, EndsWithTheBlackDotWhenNoPictureCame) {
  ENC_ImageComponent component({{}, 0.1f});
  Harness harness(component);
  ASSERT_EQ(harness.init(nullptr), 0);
  harness.runFor(milliseconds(150));
  std::vector<mabtest::RecordingStream::Unit> units = harness.stream().units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].cts, 0);
  EXPECT_EQ(harness.stream().flags()[0], 1);
  EXPECT_EQ(units[0].bytes, ENC_ImageComponent::BlackDot());
  ostest::TempFolder folder;
  const std::string path = folder.File("dot.jpg");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(units[0].bytes.data()),
             std::streamsize(units[0].bytes.size()));
  int status = 0;
  std::string pixel = ostest::RunCommand(
      "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt gray - | od -An -tu1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::stoi(pixel), 0) << pixel;
  std::string comment(units[0].bytes.begin(), units[0].bytes.end());
  EXPECT_NE(comment.find("Black dot\n"), std::string::npos);
}

struct DescribedStream {
  uint8_t objectId;
  uint16_t esId;
  uint8_t objectType;
  uint8_t slPredefined;
  uint8_t slFlags;
};

// The update's object descriptors in order, read by their tags.
std::vector<DescribedStream> ReadUpdate(const std::vector<uint8_t>& update) {
  std::vector<DescribedStream> found;
  mp4::ByteReader command(update.data(), update.size());
  mp4::DescriptorView view;
  EXPECT_TRUE(mp4::ReadDescriptor(command, &view));
  EXPECT_EQ(view.tag, mp4::kObjectDescriptorUpdate);
  EXPECT_EQ(command.Left(), 0u);
  mp4::ByteReader objects(view.body, view.size);
  while (objects.Left() > 0) {
    mp4::DescriptorView od, es, part;
    if (!mp4::ReadDescriptor(objects, &od) || od.tag != mp4::kObjectDescriptorTag) break;
    mp4::ByteReader odBody(od.body, od.size);
    DescribedStream s{uint8_t(odBody.U16() >> 6), 0, 0, 0, 0};
    EXPECT_TRUE(mp4::ReadDescriptor(odBody, &es));
    EXPECT_EQ(es.tag, mp4::kEsDescriptorTag);
    mp4::ByteReader esBody(es.body, es.size);
    s.esId = uint16_t(esBody.U16());
    esBody.U8();
    while (esBody.Left() > 0 && mp4::ReadDescriptor(esBody, &part)) {
      if (part.tag == mp4::kDecoderConfigTag) s.objectType = part.body[0];
      if (part.tag == mp4::kSLConfigTag) {
        s.slPredefined = part.body[0];
        s.slFlags = part.size > 1 ? part.body[1] : 0;
      }
    }
    found.push_back(s);
  }
  return found;
}

TEST(ODComponent, UpdatesDescribeVideoAudioAndImagesByTheirIds) {
  AU_DecoderConfig video{}, audio{}, image{};
  video.objectTypeIndication = 0x20;
  video.timeScale = 90000;
  audio.objectTypeIndication = 0x40;
  audio.timeScale = 48000;
  image.objectTypeIndication = 108;
  image.timeScale = 1000;
  const AU_DecoderConfig* audioConfigs[4] = {&audio, &audio, nullptr, nullptr};
  const AU_DecoderConfig* images[1] = {&image};
  ENC_ODComponent component(&video, 2, audioConfigs, 1, images);
  Harness harness(component);
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(harness.init(&config), 0);
  EXPECT_EQ(config->objectTypeIndication, 1u);
  EXPECT_EQ(config->streamType, 1u);
  harness.runFor(milliseconds(1200), {1, 2, 3}, milliseconds(200));  // read by nobody
  std::vector<mabtest::RecordingStream::Unit> units = harness.stream().units();
  // One a second from 0, on the thread's time without a media clock; the push woke the
  // component without adding one.
  ASSERT_GE(units.size(), 2u);
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].cts, int64_t(1000 * i));
  EXPECT_EQ(harness.pool().freeCount(), harness.pool().allocatedCount());
  for (const auto& unit : units) {
    std::vector<DescribedStream> streams = ReadUpdate(unit.bytes);
    ASSERT_EQ(streams.size(), 4u);
    const uint8_t ids[] = {20, 10, 11, 30};
    const uint16_t esIds[] = {201, 101, 102, 301};
    const uint8_t types[] = {0x20, 0x40, 0x40, 108};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(streams[i].objectId, ids[i]);
      EXPECT_EQ(streams[i].esId, esIds[i]);
      EXPECT_EQ(streams[i].objectType, types[i]);
      EXPECT_EQ(streams[i].slPredefined, 0);
    }
    // Audio and video stamp access-unit ends, images their starts and random-access points.
    EXPECT_EQ(streams[0].slFlags, 0x44);
    EXPECT_EQ(streams[1].slFlags, 0x44);
    EXPECT_EQ(streams[3].slFlags, 0xA4);
  }
}

// With the session's media clock, the updates stand at each whole second the media has passed,
// however little time the thread has run: written as the media goes, and at the stop.
TEST(ODComponent, UpdatesStandAtEachSecondOfTheMedia) {
  AU_DecoderConfig video{};
  video.objectTypeIndication = 0x20;
  video.timeScale = 90000;
  const AU_DecoderConfig* audio[4] = {};
  ENC_ODComponent component(&video, 0, audio, 0, nullptr);
  std::atomic<int64_t> media{3500};
  component.setMediaClock([&media] { return media.load(); });
  Harness harness(component);
  AU_DecoderConfig* config = nullptr;
  ASSERT_EQ(harness.init(&config), 0);
  harness.runFor(milliseconds(0));
  std::vector<int64_t> times;
  for (const auto& unit : harness.stream().units()) times.push_back(unit.cts);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 1000, 2000, 3000}));
}

}  // namespace
