// The audio encoding component driven as the device control drives it: 16-bit
// stereo PCM packets on stream 2 with a WAVEFORMAT block and times in 100-ns
// units, into a recorder that keeps what a file writer would have written.
#include "board_control/audio_encoding/board_audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "board_control/stream_formats.h"
#include "com/ptr.h"
#include "framework/device_interfaces.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "host/tests/host_registry.h"

namespace {

constexpr int kRate = 48000;
constexpr int kPacketFrames = 2048;  // 8192 bytes, as the device control's audio packets
constexpr LONGLONG kUnitsPerSecond = 10000000;

// The device control's audio output: stream 2 with the 14-byte audio format.
class CPcmSource : public CTestComponent {
 public:
  // The caller receives the new packet with its one reference and has to release it.
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION*, IStreamPacket** ppFormatPacket) override {
    auto* packet = new CStreamPacket();
    const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(kRate);
    packet->put_Format(reinterpret_cast<BYTE*>(const_cast<boardctl::WaveFormatBlock*>(&block)),
                       sizeof block);
    packet->put_OriginalStreamId(2);
    *ppFormatPacket = packet;
    return S_OK;
  }
};

// A file writer's stand-in: writes every packet at its position in a file image
// and notes packets and position moves in order.
class CFileRecorder : public Kr4ComObjectRoot,
                      public IBaseComponentImpl,
                      public Kr4DispatchImpl<IMindlessFileWriter> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CFileRecorder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(IMindlessFileWriter)
  KR4_END_INTERFACE_MAP()

  struct Packet {
    std::vector<uint8_t> bytes;
    LONGLONG start, stop;
    LONG stream;
  };

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  // Writes at the current position and grows the image only when the data reaches past its end. A
  // 48-byte header sent after a move to 0 therefore overwrites the first 48 bytes and leaves the
  // size as it was.
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override {
    BYTE* data = nullptr;
    LONG length = 0;
    Packet kept{};
    packet->get_Pointer(&data);
    packet->get_ActualDataLength(&length);
    packet->get_Time(&kept.start, &kept.stop);
    packet->get_OriginalStreamId(&kept.stream);
    kept.bytes.assign(data, data + length);
    if (file.size() < position + kept.bytes.size()) file.resize(position + kept.bytes.size());
    std::memcpy(file.data() + position, data, size_t(length));
    // Must stay ahead of the push_back below, which moves the bytes out of kept and would leave
    // nothing to count.
    position += kept.bytes.size();
    packets.push_back(std::move(kept));
    events.push_back("packet " + std::to_string(length));
    return S_OK;
  }

  STDMETHODIMP get_filename(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_filename(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Length(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Position(LONGLONG* pVal) override {
    *pVal = LONGLONG(position);
    return S_OK;
  }
  STDMETHODIMP put_Position(LONGLONG newVal) override {
    position = size_t(newVal);
    // Moves share one list with the packets, so a test can check that a rewind came directly
    // before the packet that follows it.
    events.push_back("position " + std::to_string(newVal));
    return S_OK;
  }

  // A new file for the next run.
  void Clear() {
    packets.clear();
    events.clear();
    file.clear();
    // Without this the next run would be written behind the old end, after a gap of zeros.
    position = 0;
  }

  std::vector<Packet> packets;
  std::vector<std::string> events;
  std::vector<uint8_t> file;
  size_t position = 0;
};

// Reads a little-endian 32-bit value, so the bytes 28 00 00 00 (hex) give 40. The caller must make
// sure that at + 3 is inside the vector. Each byte is widened before its shift to keep the top one
// out of a signed int's sign bit.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

class AudioEncoderTest : public ::testing::Test {
 protected:
  // Builds the chain source stream 2 -> encoder -> recorder. The encoder is initialised before it
  // is linked, and it needs that for its packet pool: Start fails on one that never was. The
  // holders own the components; the plain pointers only give access to the concrete classes.
  void SetUp() override {
    ASSERT_EQ(registry_.Result(), S_OK);
    Kr4CreateComObject<CPcmSource>(nullptr, IID_IBaseComponent,
                                   reinterpret_cast<void**>(&sourceHolder_));
    source_ = static_cast<CPcmSource*>(sourceHolder_.Get());
    Kr4CreateComObject<CAudioEncoder>(nullptr, IID_IBaseComponent,
                                      reinterpret_cast<void**>(&encoderHolder_));
    encoder_ = static_cast<CAudioEncoder*>(encoderHolder_.Get());
    Kr4CreateComObject<CFileRecorder>(nullptr, IID_IBaseComponent,
                                      reinterpret_cast<void**>(&recorderHolder_));
    recorder_ = static_cast<CFileRecorder*>(recorderHolder_.Get());
    ASSERT_EQ(encoder_->Initialize(nullptr), S_OK);
    ASSERT_EQ(source_->Connect(2, encoder_, 0), S_OK);
    ASSERT_EQ(encoder_->Connect(0, recorder_, 0), S_OK);
  }
  // Cuts both links before the encoder is uninitialised, while the holders still keep all three
  // components alive.
  void TearDown() override {
    source_->DisconnectAll();
    encoder_->DisconnectAll();
    encoder_->UnInitialize(nullptr);
  }

  // Runs the chain over the samples in packets of the device control's size,
  // the first at firstTime; returns how many packets had come before the stop.
  size_t Run(const std::vector<int16_t>& samples, LONGLONG firstTime = 0) {
    EXPECT_EQ(source_->Start(0, nullptr), S_OK);
    const boardctl::WaveFormatBlock block = boardctl::MakeWaveFormat(kRate);
    // Samples are interleaved, two per frame, and only full packets are sent: a rest shorter than
    // 2048 frames is left out.
    for (size_t frame = 0; frame + kPacketFrames <= samples.size() / 2; frame += kPacketFrames) {
      auto* packet = new CStreamPacket(kPacketFrames * 4, nullptr);
      BYTE* data = nullptr;
      packet->get_Pointer(&data);
      std::memcpy(data, &samples[2 * frame], kPacketFrames * 4);
      packet->put_ActualDataLength(kPacketFrames * 4);
      packet->put_Format(reinterpret_cast<BYTE*>(const_cast<boardctl::WaveFormatBlock*>(&block)),
                         sizeof block);
      packet->put_OriginalStreamId(2);
      // Both times come from the absolute frame index, so rounding does not add up. Packet 1
      // starts at 426666 units, and packet 3 at exactly 1280000 rather than 3 * 426666 = 1279998.
      LONGLONG start = firstTime + LONGLONG(frame) * kUnitsPerSecond / kRate;
      LONGLONG stop = firstTime + LONGLONG(frame + kPacketFrames) * kUnitsPerSecond / kRate;
      packet->put_Time(&start, &stop);
      EXPECT_EQ(source_->DeliverLocked(packet), S_OK);
      // Gives up the reference that came with new; whoever still needs the packet after delivery
      // must hold one of its own.
      packet->Release();
    }
    // Taken before Stop so that a caller can tell what the flush at stop added.
    const size_t beforeStop = recorder_->packets.size();
    EXPECT_EQ(source_->Stop(0, nullptr), S_OK);
    return beforeStop;
  }

  // One second and a bit of two tones: not a whole number of coded frames.
  std::vector<int16_t> Tone(int packets = 24) {
    const std::string path = dir_.Path("tone.raw");
    audio_test::MakeRawPcm(audio_test::TwoToneSource(kRate), kRate, 2, 1.1, path);
    std::vector<int16_t> samples = audio_test::ReadSamples(path);
    // Trims the 1.1 seconds, 52800 frames, to whole packets: 24 of them are 49152 frames or 1.024
    // seconds, which is 42 and two thirds Layer 2 frames of 1152. From 26 packets on, resize would
    // pad the end with silence.
    samples.resize(size_t(packets) * kPacketFrames * 2);
    return samples;
  }

  // Asks ffprobe for fields of the first audio stream as bare comma-separated values, for example
  // "mp2,48000,2". The line end is stripped so that the result compares directly.
  std::string Probe(const std::string& path, const std::string& entries) {
    const audio_test::CommandResult result = audio_test::RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries " + entries + " -of csv=p=0 " + path);
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // The delivered bytes in a file of their own.
  std::string Written(const std::string& name) {
    const std::string path = dir_.Path(name);
    audio_test::WriteFile(path, recorder_->file);
    return path;
  }

  // Declared ahead of the holders, so it is destroyed after them and the registry outlives the
  // components.
  HostObjectsRegistry registry_;
  audio_test::TempDir dir_;
  Kr4ComPtr<IBaseComponent> sourceHolder_, encoderHolder_, recorderHolder_;
  CPcmSource* source_ = nullptr;
  CAudioEncoder* encoder_ = nullptr;
  CFileRecorder* recorder_ = nullptr;
};

// The codec string is both the extension of the written file and the name ffprobe must report.
// frameSeconds is the length of one coded frame and sets how far the decoded sound may overrun the
// input.
struct CodedCase {
  const char* name;
  LONG encoder, bitrate, channelsMode;
  const char* codec;
  int channels;
  double frameSeconds;
};

// Makes gtest show the case name in its messages instead of the bytes of the struct.
void PrintTo(const CodedCase& c, std::ostream* os) { *os << c.name; }

class AudioEncoderCodedTest : public AudioEncoderTest,
                              public ::testing::WithParamInterface<CodedCase> {};

// The whole input is decoded back, the last partial frame included (the flush at
// stop), at the right rate and channel count, and stays the input's tones.
TEST_P(AudioEncoderCodedTest, DecodesToTheWholeInput) {
  const CodedCase& c = GetParam();
  // The bitrate goes last because a change of coder or channels mode can alter it: 256000 set in
  // stereo becomes 128000 on the switch to mono.
  encoder_->put_Encoder(c.encoder);
  encoder_->put_ChannelsMode(c.channelsMode);
  encoder_->put_Bitrate(c.bitrate);
  const std::vector<int16_t> input = Tone();
  const size_t beforeStop = Run(input);
  EXPECT_GT(recorder_->packets.size(), beforeStop) << "nothing delivered at stop";
  // Coded streams are only appended to; a move back to the start belongs to the PCM header alone.
  EXPECT_EQ(recorder_->events.end(),
            std::find_if(recorder_->events.begin(), recorder_->events.end(),
                         [](const std::string& e) { return e.rfind("position", 0) == 0; }));

  const std::string path = Written(std::string("out.") + c.codec);
  EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels"),
            std::string(c.codec) + "," + std::to_string(kRate) + "," + std::to_string(c.channels));
  const audio_test::CommandResult decoded =
      audio_test::RunCommand("ffmpeg -nostdin -v error -i " + path + " -f null -");
  // ffmpeg can report damaged frames and still exit with 0, so its output has to be empty as well.
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.output, "");
  const std::vector<int16_t> samples = audio_test::Decode(path, c.channels);
  const double inputSeconds = double(input.size() / 2) / kRate;
  const double seconds = double(samples.size() / size_t(c.channels)) / kRate;
  // Losing the last partial frame would leave 42 * 1152 = 48384 of the 49152 input frames and fail
  // here. The upper limit allows two coded frames of padding, 0.048 seconds for Layer 2.
  EXPECT_GE(seconds, inputSeconds);
  EXPECT_LE(seconds, inputSeconds + 2 * c.frameSeconds);
  // A silent stream of the right length would pass all the checks above; the 440 Hz tone must
  // still be there.
  EXPECT_GT(audio_test::TonePower(samples, c.channels, 0, kRate, 440), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AudioEncoderCodedTest,
    ::testing::Values(
        CodedCase{"Layer2Stereo", AUD_MPEG_LAYER_2, 224000, AUD_STEREO, "mp2", 2, 1152.0 / kRate},
        CodedCase{"Layer2Mono", AUD_MPEG_LAYER_2, 112000, AUD_MONO, "mp2", 1, 1152.0 / kRate},
        CodedCase{"Layer1JointStereo", AUD_MPEG_LAYER_1, 384000, AUD_JSTEREO, "mp1", 2,
                  384.0 / kRate},
        CodedCase{"Ac3Stereo", AUD_AC3, 192000, AUD_STEREO, "ac3", 2, 1536.0 / kRate}),
    [](const ::testing::TestParamInfo<CodedCase>& info) { return std::string(info.param.name); });

// PCM keeps the input's samples and shape whatever "Sample Rate" and "Channels
// Mode" say; at stop the writer goes back to the start and the final header
// with the real length replaces the open one.
TEST_F(AudioEncoderTest, PcmWritesTheInputWithAHeaderRewrittenAtStop) {
  encoder_->put_Encoder(AUD_PCM);
  // This rate and the mono mode below contradict the 48000 Hz stereo input on purpose, so a PCM
  // path that obeyed them would fail.
  encoder_->put_SampleRate(32000);
  encoder_->put_ChannelsMode(AUD_MONO);
  const std::vector<int16_t> input = Tone();
  const uint32_t dataBytes = uint32_t(input.size() * 2);
  Run(input);

  ASSERT_GE(recorder_->packets.size(), 2u);
  const std::vector<uint8_t>& first = recorder_->packets.front().bytes;
  EXPECT_EQ(std::string(first.begin(), first.begin() + 4), "RIFF");
  // While the length is unknown the header carries 0x7FFFFFFF as data length. The RIFF size adds
  // 40, the 48-byte header less the 8 bytes of the RIFF tag and the size itself.
  EXPECT_EQ(Word(first, 4), 0x7FFFFFFFu + 40);
  EXPECT_EQ(Word(first, 44), 0x7FFFFFFFu);
  const std::vector<std::string>& events = recorder_->events;
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "position 0");
  EXPECT_EQ(events.back(), "packet 48");
  const CFileRecorder::Packet& last = recorder_->packets.back();
  EXPECT_EQ(Word(last.bytes, 4), dataBytes + 40);
  // A format chunk of 20 bytes puts the data length at offset 44: 12 bytes of RIFF header, 8 + 20
  // of format chunk and 4 of the data tag.
  EXPECT_EQ(Word(last.bytes, 16), 20u);
  EXPECT_EQ(Word(last.bytes, 44), dataBytes);
  EXPECT_EQ(last.stop, last.start + 1);
  EXPECT_GT(last.start, recorder_->packets[recorder_->packets.size() - 2].start);

  // The final header replaced the open one instead of being appended, so it counts once: 48 +
  // 196608 bytes.
  ASSERT_EQ(recorder_->file.size(), CAudioEncoder::kWavHeaderLength + size_t(dataBytes));
  EXPECT_EQ(0, std::memcmp(recorder_->file.data() + CAudioEncoder::kWavHeaderLength, input.data(),
                           dataBytes));
  const std::string path = Written("out.wav");
  EXPECT_EQ(Probe(path, "stream=codec_name,sample_rate,channels,duration_ts"),
            "pcm_s16le,48000,2," + std::to_string(input.size() / 2));
  EXPECT_EQ(audio_test::Decode(path, 2), input);
}

// A second run makes a new transcoder and a new file: open header first, final
// header with that run's length last.
TEST_F(AudioEncoderTest, ASecondRunStartsAfresh) {
  encoder_->put_Encoder(AUD_PCM);
  const std::vector<int16_t> input = Tone(4);
  Run(input);
  recorder_->Clear();
  // Half the first run's length, two packets instead of four, so a data length carried over from
  // that run (32768 instead of 16384) would show.
  Run(std::vector<int16_t>(input.begin(), input.begin() + 2 * 2 * kPacketFrames));
  ASSERT_GE(recorder_->packets.size(), 2u);
  EXPECT_EQ(Word(recorder_->packets.front().bytes, 44), 0x7FFFFFFFu);
  EXPECT_EQ(Word(recorder_->packets.back().bytes, 44), uint32_t(2 * kPacketFrames * 4));
  EXPECT_EQ(recorder_->file.size(),
            CAudioEncoder::kWavHeaderLength + size_t(2 * kPacketFrames * 4));
}

// Every output packet starts at the time of its first byte in 100-ns units, by
// way of 90 kHz; PCM comes out as it went in, packet for packet.
TEST_F(AudioEncoderTest, OutputPacketsCarryTheTimesOfTheirFirstBytes) {
  constexpr LONGLONG kFirst = 10 * kUnitsPerSecond;
  // One tick of 90 kHz is 111.1 units; the integer division gives 111 and the 1 rounds it up, so a
  // time may be off by one tick.
  constexpr LONGLONG kTick = 1000 / 9 + 1;
  encoder_->put_Encoder(AUD_PCM);
  const std::vector<int16_t> input = Tone(8);
  Run(input, kFirst);
  // The open header adds no packet of its own, since it leads the first one.
  ASSERT_EQ(recorder_->packets.size(), 9u);  // 8 and the final header
  for (size_t i = 0; i < 8; ++i) {
    const LONGLONG expected = kFirst + LONGLONG(i) * kPacketFrames * kUnitsPerSecond / kRate;
    EXPECT_NEAR(recorder_->packets[i].start, expected, kTick) << i;
    EXPECT_EQ(recorder_->packets[i].stop, recorder_->packets[i].start + 1);
    EXPECT_EQ(recorder_->packets[i].stream, 0);
  }
}

// No coder is set, so this runs on the default, Layer 2 at 224000. The loop also covers the
// packets flushed at stop: they too must rise and start before the input's end, 1.024 seconds
// after kFirst.
TEST_F(AudioEncoderTest, CodedPacketTimesRiseFromTheFirstInputTime) {
  constexpr LONGLONG kFirst = 10 * kUnitsPerSecond;
  const std::vector<int16_t> input = Tone();
  Run(input, kFirst);
  ASSERT_GT(recorder_->packets.size(), 2u);
  EXPECT_NEAR(recorder_->packets.front().start, kFirst, 1000 / 9 + 1);
  const LONGLONG end = kFirst + LONGLONG(input.size() / 2) * kUnitsPerSecond / kRate;
  for (size_t i = 1; i < recorder_->packets.size(); ++i) {
    EXPECT_GT(recorder_->packets[i].start, recorder_->packets[i - 1].start) << i;
    EXPECT_LT(recorder_->packets[i].start, end) << i;
  }
}

// A run whose packets carry no audio format creates no transcoder and delivers nothing.
TEST_F(AudioEncoderTest, PacketsWithoutFormatAreIgnored) {
  EXPECT_EQ(source_->Start(0, nullptr), S_OK);
  auto* packet = new CStreamPacket(8192, nullptr);
  packet->put_ActualDataLength(8192);
  packet->put_OriginalStreamId(2);
  // A packet without a format is no error for the sender: delivery and the stop after it both
  // return S_OK.
  EXPECT_EQ(source_->DeliverLocked(packet), S_OK);
  packet->Release();
  EXPECT_EQ(source_->Stop(0, nullptr), S_OK);
  EXPECT_TRUE(recorder_->packets.empty());
}

// This encoder is never initialised and so has no packet pool. Start answers with a bare -1 rather
// than one of the named error codes, and Stop must still return after that.
TEST_F(AudioEncoderTest, StartWithoutPoolFails) {
  Kr4ComPtr<IBaseComponent> holder;
  Kr4CreateComObject<CAudioEncoder>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&holder));
  EXPECT_EQ(holder->Start(0, nullptr), HRESULT(-1));
  holder->Stop(0, nullptr);
}

TEST_F(AudioEncoderTest, OutputFormatDescribesTheCodedStream) {
  KLM_CONNECTION connection = {0, recorder_, 0};
  IStreamPacket* packet = nullptr;
  // The call reports E_FAIL although it fills in the packet, so a caller has to judge by the
  // pointer and release the packet in spite of the result.
  EXPECT_EQ(encoder_->QueryOutputFormat(&connection, &packet), E_FAIL);
  ASSERT_NE(packet, nullptr);
  BYTE* format = nullptr;
  LONG size = 0, stream = -1;
  packet->get_Format(&format);
  packet->get_FormatSize(&size);
  packet->get_OriginalStreamId(&stream);
  ASSERT_EQ(size, 14);
  boardctl::WaveFormatBlock block;
  std::memcpy(&block, format, sizeof block);
  EXPECT_EQ(block.formatTag, 1);
  EXPECT_EQ(block.channels, 2);
  EXPECT_EQ(block.samplesPerSec, 48000u);
  // The coded rate in bytes: the default 224000 bits per second / 8.
  EXPECT_EQ(block.avgBytesPerSec, 28000u);
  EXPECT_EQ(block.blockAlign, 1);
  EXPECT_EQ(stream, 0);
  packet->Release();

  // Another stream, no arguments, or no upstream: no format.
  connection.lOutputStreamId = 1;
  EXPECT_EQ(encoder_->QueryOutputFormat(&connection, &packet), E_FAIL);
  // The variable still held the released packet's address, so null proves that the call itself
  // cleared it.
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(encoder_->QueryOutputFormat(nullptr, &packet), E_FAIL);
  source_->DisconnectAll();
  // Back to the valid stream, which leaves the missing upstream as the only reason for the
  // refusal.
  connection.lOutputStreamId = 0;
  EXPECT_EQ(encoder_->QueryOutputFormat(&connection, &packet), E_FAIL);
  EXPECT_EQ(packet, nullptr);
}

TEST_F(AudioEncoderTest, InfoNamesCoderRateAndSampleRate) {
  encoderHolder_->put_Name(TestBstr(u"Audio"));
  CScopedBstr info;
  ASSERT_EQ(encoder_->get_Info(&info), S_OK);
  EXPECT_EQ(std::u16string(info), u"Audio\r\n\tMPEG1 Layer 2, 224000 bps, 48000 Hz");
}

// Settings a step at a time: the "Bitrate" list and value after each, from the defaults.
struct SettingStep {
  const char* name;
  // Applied in order to a new encoder; the expected values below are compared once, after the last
  // step.
  std::vector<std::pair<LONG, LONG>> steps;  // (0 encoder | 1 channels mode | 2 bitrate, value)
  LONG bitrate;
  LONG listSize, firstOfList;
};

void PrintTo(const SettingStep& s, std::ostream* os) { *os << s.name; }

class AudioEncoderSettingsTest : public ::testing::TestWithParam<SettingStep> {};

// The encoder is neither initialised nor connected, as the settings work without either. Results
// of the setters are ignored because some cases contain values that are refused; what counts is
// the state left behind.
TEST_P(AudioEncoderSettingsTest, BitrateFollowsCoderAndChannels) {
  Kr4ComPtr<IBaseComponent> holder;
  Kr4CreateComObject<CAudioEncoder>(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&holder));
  auto* encoder = static_cast<CAudioEncoder*>(holder.Get());
  for (const auto& [what, value] : GetParam().steps) {
    if (what == 0) encoder->put_Encoder(value);
    if (what == 1) encoder->put_ChannelsMode(value);
    if (what == 2) encoder->put_Bitrate(value);
  }
  LONG bitrate = 0;
  encoder->get_Bitrate(&bitrate);
  EXPECT_EQ(bitrate, GetParam().bitrate);
  X_ENUM_PARAMETER info{};
  encoder->get_BitrateInfo(&info);
  EXPECT_EQ(info.cbListSize, GetParam().listSize);
  X_ENUM bitrates;
  bitrates = info;
  LONG first = 0;
  bitrates.get_xFirstValue(&first);
  EXPECT_EQ(first, GetParam().firstOfList);
  // The record filled by get_BitrateInfo is the caller's to clear.
  ClearParameterRecord(&info);
}

// For the MPEG layers the mono list starts at 32000 and the stereo list at 64000, and a change of
// mode halves or doubles the rate with it; AC-3 keeps both its rate and its list in mono. A
// refused value changes nothing: after coder 7 the encoder still takes 64000 from the Layer 2
// list.
INSTANTIATE_TEST_SUITE_P(
    Lists, AudioEncoderSettingsTest,
    ::testing::Values(
        SettingStep{"Defaults", {}, 224000, 10, 64000},
        SettingStep{"StereoToMonoHalves", {{2, 256000}, {1, AUD_MONO}}, 128000, 10, 32000},
        SettingStep{"MonoBackToStereoDoubles",
                    {{2, 256000}, {1, AUD_MONO}, {1, AUD_STEREO}},
                    256000,
                    10,
                    64000},
        SettingStep{"MonoIntoLayer1TakesOneChannelList",
                    {{1, AUD_MONO}, {0, AUD_MPEG_LAYER_1}},
                    112000,
                    10,
                    32000},
        SettingStep{"Layer2ToAc3KeepsRate", {{2, 256000}, {0, AUD_AC3}}, 256000, 10, 64000},
        SettingStep{"Layer1ToLayer2Resets",
                    {{0, AUD_MPEG_LAYER_1}, {2, 384000}, {0, AUD_MPEG_LAYER_2}},
                    224000,
                    10,
                    64000},
        SettingStep{
            "Ac3MonoLeavesRate", {{0, AUD_AC3}, {2, 384000}, {1, AUD_MONO}}, 384000, 10, 64000},
        SettingStep{"RateOutsideListRefused", {{2, 100000}}, 224000, 10, 64000},
        SettingStep{"CoderOutsideListRefused", {{0, 7}, {2, 64000}}, 64000, 10, 64000}),
    [](const ::testing::TestParamInfo<SettingStep>& info) { return std::string(info.param.name); });

}  // namespace
