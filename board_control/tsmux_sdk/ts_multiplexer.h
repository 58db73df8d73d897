// One transport-stream multiplexer: the program of the configuration record,
// one video and one audio stream pulled through the input callback, packets
// scheduled on the constant mux rate.
//
// Time is the position in the output: packet n leaves at n * 188 * 8 / rate.
// A PES packet may leave from kSendAhead before its decoding time; when
// nothing may leave yet, a null packet keeps the rate. the PCR, PAT and PMT go
// first whenever they are due, in that order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "board_control/tsmux_sdk/es_units.h"
#include "board_control/tsmux_sdk/mp2tsmssdk.h"
#include "board_control/tsmux_sdk/ts_packets.h"

namespace tsmux {

struct Callbacks {
  HoldCallback hold = nullptr;
  OutputCallback output = nullptr;
  ErrorCallback error = nullptr;
  WarningCallback warning = nullptr;
  InputCallback input = nullptr;
};

struct StreamSettings {
  std::uint16_t pid;
  PesFlags pes;
  int unitsPerPes;
  void* input;
};

struct Settings {
  void* context;
  double patRate, pmtRate;
  std::uint16_t transportStreamId;
  std::int64_t muxRate;  // bit/s
  std::uint16_t pcrPid, pmtPid;
  std::uint16_t program;
  int pcrPeriodMs;
  StreamSettings video, audio;
};

// The settings of a record; false, with the error callback told why, for a
// record a stream cannot be made from.
bool ReadSettings(const std::uint8_t* record, const Callbacks& callbacks, Settings& settings);

class TsMultiplexer {
 public:
  TsMultiplexer(const Settings& settings, const Callbacks& callbacks);
  // One step: input taken in, then every packet out that may go before one of
  // the running streams runs dry; kMayContinue only when input came or output went.
  double Step();

 private:
  struct Pes {
    std::vector<std::uint8_t> bytes;
    int64_t dts;  // 27 MHz, on the output's clock
  };
  struct Stream {
    Stream(const StreamSettings& s, std::unique_ptr<UnitParser> p);
    StreamSettings settings;
    std::unique_ptr<UnitParser> parser;
    std::vector<std::uint8_t> ring;  // the circular buffer the input callback fills
    InputBuffer buffer;
    std::vector<AccessUnit> units;  // gathered for the next PES packet
    std::deque<Pes> queue;
    std::size_t sent = 0;  // bytes of the queue's head already out
    std::uint8_t counter = 0;
    bool ended = false;
    // Taken in and not yet out.
    std::size_t Held() const;
    bool Drained() const { return ended && queue.empty(); }
  };

  // Takes in what the input callback gives; false when nothing came.
  bool Pull(Stream& s);
  void Cut(Stream& s);
  void ClosePes(Stream& s);
  bool ProgramKnown() const;
  // The stream whose next packet may go now, null when none; starved is set
  // when a running stream has nothing queued, so no order can be decided.
  Stream* Choose(int64_t now, bool& starved);
  void Emit(const Packet& packet);
  void EmitPayload(Stream& s);
  int64_t Now() const;
  int64_t PacketTicks() const;  // rounded up

  Settings settings_;
  Callbacks callbacks_;
  Stream video_, audio_;
  std::vector<std::uint8_t> out_;
  int64_t packets_ = 0;
  int64_t nextPat_ = 0, nextPmt_ = 0, nextPcr_ = 0;
  std::uint8_t patCounter_ = 0, pmtCounter_ = 0;
};

}  // namespace tsmux
