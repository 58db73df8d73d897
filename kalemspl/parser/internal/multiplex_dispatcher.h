// The root dispatchers of multiplexed inputs. The demultiplexer gives every
// elementary stream a dispatcher of its own with the root as its parent; the root
// holds the one position the caller is asked to read from, decides when the whole
// input is measured, takes its times from its streams' and fans seeks out to them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kalemspl/parser/internal/stream_dispatcher.h"
#include "kalemspl/parser/ts_info.h"

namespace kalem {

class MultiplexDispatcher : public StreamDispatcher {
 public:
  // The smallest time the streams' searches found.
  int64_t GetFoundTime() const override;
  void ResetSearch() override;
  uint32_t TakePendingPosition(int64_t* position) override;
  void SetSnapToKeyPicture(bool on) override;
  // Milliseconds of the streams' own clock: no offset of the first time.
  uint32_t SeekToMs(int64_t ms) override;
  uint32_t SeekToTime(int64_t time) override;
  void ResetTimes() override;
  uint32_t Evaluate() override;
  void OnSearchState() override;
  // Keeps the earlier of the pending and the new position.
  void SetPendingPosition(int64_t position) override;
  bool TakesPart(const StreamDispatcher& stream) const override {
    return stream.IsMeasured() && !(streamOfManyPackets_ && stream.InOnePacket());
  }
  void OnManyPackets() override { streamOfManyPackets_ = true; }
  bool PassAfterJump() const override { return passAfterJump_; }

  // The dispatcher of the stream `key` (stream id or PID), made on first request
  // with the stream's tracker and this input's range (a stream met again takes its new
  // tracker); borrowed, null when memory runs out.
  StreamDispatcher* ChildFor(uint32_t key, bool audio, PacketHeaderParser* tracker);

 protected:
  MultiplexDispatcher(PacketHeaderParser* tracker, uint32_t keyCount);

  using ChildCall = std::function<uint32_t(StreamDispatcher&)>;
  // Every child in key order, or only those of the selected program that take part;
  // stops at the first non-zero answer and returns it.
  uint32_t ForEachChild(bool selectedOnly, const ChildCall& call) const;
  virtual bool IsSelected(uint32_t /*key*/) const { return true; }
  StreamDispatcher* Child(uint32_t key) const {
    return key < children_.size() ? children_[key].get() : nullptr;
  }
  // The input's times from its selected, measured children's.
  void Aggregate();
  // The streams share each join: the new part, from its earliest time, goes on where
  // the latest of them ends before it, so they keep their offsets to each other. A
  // stream whose part starts far from the others' has a gap of its own.
  void ShareJoins();
  virtual void OnMeasured() {}
  // Every existing child measured; `count` of them.
  bool AllChildrenMeasured(int32_t* count) const;
  // Whether streams may lie where neither the first pass nor the end pass reads.
  virtual bool ProbesForStreams() const { return false; }
  // Whether the places between the passes have been read for streams not yet met; asks
  // for the next one while they have not. `dataEnded`: the reading met the data's end.
  bool ProbesDone(bool dataEnded);
  // What a packet header means for a root that is already measured.
  uint32_t AfterPacket();

 private:
  std::vector<Ref<StreamDispatcher>> children_;
  bool streamOfManyPackets_ = false;
  bool passAfterJump_ = false;
  int probesAsked_ = 0;
  int64_t probeAt_ = -1;
  bool probeLanded_ = false;
};

// MPEG-1 system and MPEG-2 program streams: children by stream id; the system header
// announces how many streams must be measured.
class PackStreamDispatcher final : public MultiplexDispatcher {
 public:
  PackStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent);

 private:
  uint32_t OnPacket(ParserInfoBlock& block, const TimingRecord* record);
  uint32_t OnSystemHeader(ParserInfoBlock& block, const TimingRecord* record);
  void OnMeasured() override { Aggregate(); }
  // A recorder that switches tracks writes a stream id in the middle of the input only.
  bool ProbesForStreams() const override { return true; }

  int32_t expectedStreams_ = 0;
  int32_t countedChildren_ = 0;
  uint32_t audioBound_ = 0;
  uint32_t videoBound_ = 0;
};

// Transport streams: children by elementary PID; measured once the maps of every
// announced program are known and their audio and video streams measured. Times
// belong to a program: none until SelectProgram.
class TransportStreamDispatcher final : public MultiplexDispatcher {
 public:
  TransportStreamDispatcher(PacketHeaderParser* tracker, StreamDispatcher* parent);

  void SetPendingPosition(int64_t position) override;
  uint32_t SeekToTime(int64_t time) override;
  uint32_t Evaluate() override;
  // Takes the times of the program whose map comes on `mapPid`; 1 when not measured
  // or that map is unknown.
  uint32_t SelectProgram(uint32_t mapPid);

 private:
  bool IsSelected(uint32_t pid) const override;
  uint32_t OnAssociation(ParserInfoBlock& block, const TimingRecord* record);
  uint32_t OnMap(ParserInfoBlock& block, const TimingRecord* record);
  uint32_t OnPrivate(ParserInfoBlock& block, const TimingRecord* record);
  uint32_t OnPacketHeader(ParserInfoBlock& block, const TimingRecord* record);
  uint32_t Ignore(ParserInfoBlock&, const TimingRecord*) { return 0; }

  ProgramMaps maps_;
  const ProgramStreams* selected_ = nullptr;
  std::array<bool, kPidCount> selectedPids_{};
};

}  // namespace kalem
