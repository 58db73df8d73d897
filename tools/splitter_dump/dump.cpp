// splitter_dump's run of one file: file source -> splitter -> one file sink per output
// pin, and what each pin delivered written out.
#include "dump.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "dshow/tests/test_filters.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "media_files/output_file.h"
#include "media_files/run_files.h"
#include "media_type_text.h"
#include "pin_file_sink.h"
#include "win32/strings.h"

namespace splitter_dump {
namespace {

using dshowtest::AsyncFileSource;

// Ten minutes, the longest Dump waits for the graph to play to its end.
constexpr LONG kRunTimeoutMs = 600000;

// Where the report and the messages go.
struct Streams {
  FILE* out;
  FILE* err;
};

// Hands back the code it was given, so a caller can report and leave in one return statement. Dump
// passes 2 when the input cannot be opened or holds nothing the splitter can deliver, and 1 for
// the other failures.
int Fail(const Streams& streams, int code, const std::string& message) {
  std::fprintf(streams.err, "splitter_dump: %s\n", message.c_str());
  return code;
}

// A timed sample of 417 bytes from 0 to 261224 that is a sync point gives "417 0 261224 S"; the
// same sample without times or flags gives "417 - - -".
std::string SampleLine(const Kr4SampleRecord& sample) {
  char line[128];
  // Only this one result drops the times. A sample recorded with any other result prints both
  // start and stop as they were recorded.
  const bool timed = sample.timeResult != VFW_E_SAMPLE_TIME_NOT_SET;
  // Room for both letters and the terminating zero. The array starts as zeros, so the text ends
  // correctly after one letter or two.
  char flags[3] = {};
  int count = 0;
  if (sample.flags & AM_SAMPLE_SPLICEPOINT) flags[count++] = 'S';
  if (sample.flags & AM_SAMPLE_DATADISCONTINUITY) flags[count++] = 'D';
  if (count == 0) flags[0] = '-';
  if (timed)
    std::snprintf(line, sizeof line, "%ld %" PRId64 " %" PRId64 " %s\n",
                  static_cast<long>(sample.length), static_cast<int64_t>(sample.start),
                  static_cast<int64_t>(sample.stop), flags);
  else std::snprintf(line, sizeof line, "%ld - - %s\n", static_cast<long>(sample.length), flags);
  return line;
}

// The steps run in order and stop at the first that fails, so error holds that step's message.
// Close is part of the result because a failure can still show there.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
  media::OutputFile file;
  return file.Open(path, error) && file.Write(text.data(), text.size(), error) && file.Close(error);
}

// One output pin and the sink that records it.
struct Output {
  std::string stem;  // "1-video"
  IPin* pin = nullptr;
  PinFileSink* sink = nullptr;  // one reference of ours
};

// The outputs, whose sinks are released however the run ends.
struct Outputs : std::vector<Output> {
  // Calls through every sink without a null test, so an Output may be added only once its sink
  // exists.
  ~Outputs() {
    for (Output& output : *this) output.sink->Release();
  }
};

// Holds one reference to each of the three interfaces for the length of a run. If the graph or one
// of its interfaces cannot be had, the pointer stays null and Valid tells the caller.
struct Graph {
  Graph() {
    Kr4CreateFilterGraph(IID_IGraphBuilder, reinterpret_cast<void**>(&builder));
    if (builder) {
      builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
      builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    }
  }
  ~Graph() {
    // Stopping comes first, so that an early return from Dump does not release a graph that is
    // still running.
    if (control) control->Stop();
    if (events) events->Release();
    if (control) control->Release();
    if (builder) builder->Release();
  }
  bool Valid() const { return builder && control && events; }
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
};

// Pin 1 named "Video" gives "1-video". The index keeps the file names apart when two pins have the
// same name.
std::string PinStem(int index, IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  // QueryPinInfo returns the filter with a reference added; without this release the filter would
  // never be destroyed.
  if (info.pFilter) info.pFilter->Release();
  std::string name = Kr4Utf16ToUtf8(info.achName);
  // The cast to unsigned char matters for UTF-8 bytes above 127: a negative char is not a valid
  // argument to tolower.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::to_string(index) + "-" + name;
}

// The pin's IMediaSeeking duration in 100-ns units, "unknown" without one.
std::string PinDuration(IPin* pin) {
  IMediaSeeking* seeking = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))))
    return "unknown";
  LONGLONG duration = 0;
  const HRESULT hr = seeking->GetDuration(&duration);
  seeking->Release();
  // Only S_OK counts: another success code also gives "unknown", not a number that may mean
  // nothing.
  return hr == S_OK ? std::to_string(static_cast<long long>(duration)) : "unknown";
}

// Needs the pins still connected, for their media types, and the graph stopped, so that no sample
// arrives after its sink is closed. The first pin that fails ends the loop, and later pins get no
// .type or .samples file.
int WriteOutputs(const Streams& streams, const std::filesystem::path& dir,
                 const std::vector<Output>& outputs) {
  for (const Output& output : outputs) {
    AM_MEDIA_TYPE connected{};
    output.pin->ConnectionMediaType(&connected);
    const CMediaType type(connected);
    // The caller owns the format block that ConnectionMediaType returned. It is freed here, so
    // type, used further down, must have its own copy.
    FreeMediaType(connected);
    std::string log;
    const std::vector<Kr4SampleRecord> samples = output.sink->Samples();
    for (const Kr4SampleRecord& sample : samples) log += SampleLine(sample);
    const auto stem = dir / output.stem;
    // A write that failed during the run comes out here too, since the sink keeps its first error
    // until it is closed.
    std::string error = output.sink->Close();
    if (!error.empty() || !WriteText(stem.string() + ".type", DescribeMediaType(type), error) ||
        !WriteText(stem.string() + ".samples", log, error))
      return Fail(streams, 1, error);
    std::fprintf(streams.out, "%s: %zu samples, duration %s\n", output.stem.c_str(), samples.size(),
                 PinDuration(output.pin).c_str());
  }
  return 0;
}

}  // namespace

int Dump(const std::string& input, const std::filesystem::path& dir, const Options& options,
         FILE* out, FILE* err) {
  const Streams streams{out, err};
  // The file source reads the input itself: no pin's file may write over it.
  const media::RunInput read(input);
  // Declared before outputs and so destroyed after it: our sink references go first, then the
  // graph is stopped and released.
  Graph graph;
  if (!graph.Valid()) return Fail(streams, 1, "cannot create a filter graph");
  AsyncFileSource* source =
      AsyncFileSource::Create(input, MEDIASUBTYPE_MPEG2_PROGRAM, options.streaming);
  if (!source) return Fail(streams, 2, "cannot open " + input + ": " + std::strerror(errno));
  graph.builder->AddFilter(source, u"source");
  // From here the graph's reference keeps the source alive, so the bare pointer stays good while
  // graph exists. The splitter is handled the same way below.
  source->Release();
  HRESULT hr = S_OK;
  CUnknown* created = MpegSplitterFilter::CreateInstance(nullptr, &hr);
  IBaseFilter* splitterFilter = nullptr;
  if (!created || FAILED(created->NonDelegatingQueryInterface(
                      IID_IBaseFilter, reinterpret_cast<void**>(&splitterFilter))))
    return Fail(streams, 1, "cannot create the splitter");
  // The concrete type is needed for StreamsWithoutPin and DamagedPlaces, which IBaseFilter does
  // not have.
  auto* splitter = static_cast<MpegSplitterFilter*>(created);
  graph.builder->AddFilter(splitterFilter, u"splitter");
  splitterFilter->Release();
  // Pin 0 is the splitter's input. This connection has to come before the output pins are counted,
  // as the splitter learns from it what the file holds.
  if (FAILED(graph.builder->ConnectDirect(source->Output(), splitter->GetPin(0), nullptr)))
    return Fail(streams, 2, input + ": not a stream the splitter reads");
  // The count includes the input pin, so one output makes 2.
  if (splitter->GetPinCount() < 2)
    return Fail(streams, 2, input + ": no stream the splitter can deliver");
  // These streams are only reported and the run goes on. A negative substream means there is none
  // to name, and the stream type is printed in its place.
  for (const MpegSplitterFilter::StreamWithoutPin& stream : splitter->StreamsWithoutPin())
    if (stream.substream >= 0)
      std::fprintf(err, "splitter_dump: %s: stream 0x%X/0x%02X (%s) gives no pin\n", input.c_str(),
                   stream.pid, stream.substream, stream.kind);
    else
      std::fprintf(err, "splitter_dump: %s: PID 0x%X (stream type 0x%02X) gives no pin\n",
                   input.c_str(), stream.pid, stream.streamType);
  Outputs outputs;
  for (int i = 1; i < splitter->GetPinCount(); ++i) {
    Output output;
    output.pin = splitter->GetPin(i);
    output.stem = PinStem(i, output.pin);
    const std::string file = (dir / (output.stem + ".bin")).string();
    std::string error;
    output.sink = PinFileSink::Create(file, error);
    if (!output.sink) return Fail(streams, 1, error);
    // Both filters have to be in the graph before ConnectDirect can join their pins.
    graph.builder->AddFilter(output.sink, Kr4Utf8ToUtf16(output.stem).c_str());
    // Added before the connection is tried, so that ~Outputs releases this sink even if connecting
    // fails.
    outputs.push_back(output);
    if (FAILED(graph.builder->ConnectDirect(output.pin, output.sink->Input(), nullptr)))
      return Fail(streams, 1, "cannot connect pin " + output.stem);
  }
  // Zero is a real seek to the start; only a negative value skips this step. The position is set
  // before Run, so the sinks record nothing from before it.
  if (options.seekSeconds >= 0) {
    IMediaSeeking* seeking = nullptr;
    graph.builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    // UNITS is the number of 100-ns units in a second, so 1.5 seconds become 15000000.
    LONGLONG start = static_cast<LONGLONG>(options.seekSeconds * UNITS);
    hr = seeking ? seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0)
                 : E_NOINTERFACE;
    if (seeking) seeking->Release();
    if (hr != S_OK) return Fail(streams, 1, "cannot seek in " + input);
  }
  LONG code = 0;
  hr = outputs.empty() ? S_OK : graph.control->Run();
  if (SUCCEEDED(hr) && !outputs.empty()) hr = graph.events->WaitForCompletion(kRunTimeoutMs, &code);
  // Streaming has to end before WriteOutputs reads the records and closes the files, also when the
  // wait timed out.
  graph.control->Stop();
  // Done before hr is looked at, so a failed run still leaves what its pins delivered up to then.
  const int written = WriteOutputs(streams, dir, outputs);
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "the run failed (0x%08X)", static_cast<unsigned>(hr));
    return Fail(streams, 1, text);
  }
  if (written != 0) return written;
  // Damaged headers are a message only; the exit code stays 0.
  const std::vector<int64_t> damaged = splitter->DamagedPlaces();
  if (!damaged.empty())
    std::fprintf(err,
                 "splitter_dump: %s: damaged headers passed over: %zu, the first at byte %lld\n",
                 input.c_str(), damaged.size(), static_cast<long long>(damaged.front()));
  std::fprintf(out, "%s: %zu pins\n", input.c_str(), outputs.size());
  return 0;
}

}  // namespace splitter_dump
