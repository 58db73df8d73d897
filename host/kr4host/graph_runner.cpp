#include "host/kr4host/graph_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "framework/device_interfaces.h"
#include "framework/scoped_bstr.h"
#include "host/kr4host/component_factory.h"
#include "host/kr4host/error_watch.h"
#include "host/kr4host/graph_file.h"
#include "host/kr4host/host_services.h"
#include "host/kr4host/packet_counter.h"
#include "host/kr4host/property_check.h"
#include "host/kr4host/xml_walk.h"
#include "host/xml_storage.h"
#include "media_files/last_resort.h"
#include "media_files/run_ledger.h"
#include "media_files/stop_deadline.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace {

constexpr LONGLONG kSecond = 10000000;  // 100-ns units
using SteadyClock = std::chrono::steady_clock;

// How long the last resort waits for the files it reads (a disk that does not answer).
constexpr std::chrono::seconds kSurveyWait{2};

std::atomic<int> interruption{0};  // the signal that ends the run, or 0
// Written from a signal handler, so prepared before: the line for a second interrupt.
struct Line {
  char text[1024];
  size_t length = 0;
};
Line againLine;

[[noreturn]] void Abandon(const Line& line) {
  if (write(STDERR_FILENO, line.text, line.length) < 0) _exit(1);
  _exit(1);
}

// A second interrupt does not wait for the components either.
void OnInterrupt(int signal) {
  if (interruption.exchange(signal) != 0) Abandon(againLine);
}

void Prepare(Line& line, const std::string& text) {
  line.length = std::min(text.size(), sizeof line.text);
  std::memcpy(line.text, text.data(), line.length);
}

void PrepareAbandonLines(const std::string& graphPath) {
  Prepare(againLine, "kr4host: " + graphPath +
                         ": interrupted again; ended without waiting for the components or "
                         "saving\n");
}

// The last line of text that is not blank, without its surrounding white space.
std::string LastLine(const std::string& text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const size_t lineStart = text.find_last_of('\n', end) + 1;  // npos + 1 is 0
  const size_t start = text.find_first_not_of(" \t", lineStart);
  return text.substr(start, end + 1 - start);
}

const char* SignalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

// The files' holdings, read on a thread of their own: a disk that does not answer within
// kSurveyWait leaves them unread (none at all, false) rather than holding up the last resort.
bool SurveyWithin(std::vector<media::LedgerOutput>& outputs) {
  auto read = std::make_shared<std::promise<std::vector<media::LedgerOutput>>>();
  std::future<std::vector<media::LedgerOutput>> done = read->get_future();
  std::thread([read, outputs] {
    media::RunLedger surveyed;
    surveyed.outputs = outputs;
    media::SurveyOutputs(surveyed);
    read->set_value(std::move(surveyed.outputs));
  }).detach();
  if (done.wait_for(kSurveyWait) != std::future_status::ready) return false;
  outputs = done.get();
  return true;
}

class GraphRun {
 public:
  explicit GraphRun(const RunOptions& options) : options_(options) {}
  ~GraphRun();
  int Run();
  // After Run: the pictures its sources dropped, when any, in one line.
  void TellDropped() const;
  // After Run: the run's ledger, its last line.
  void TellLedger() const;

 private:
  int Fail(int code, const std::string& what) {
    std::fprintf(stderr, "kr4host: %s: %s\n", options_.graphPath.c_str(), what.c_str());
    return code;
  }
  int Load();
  int Create();
  bool CheckParameters(size_t index, std::string* error);
  int Initialize();
  int Connect();
  int UnusedOutput();
  int Start();
  media::Deadline Wait();
  void Finish(media::Deadline moment);
  bool IsSource(size_t index) const { return !fed_[index]; }
  bool SourcesDelivered() const;
  std::string StarvedSink() const;
  std::string IdleSource() const;
  std::vector<LONG> Packets() const;
  bool OffersPictures(size_t component, LONG output) const;
  struct Pictures {
    LONGLONG captured = 0, dropped = 0;
    bool any = false;  // a source delivers raw pictures
  };
  // With `askSources`, the sources' own counts once they stopped (a call into them).
  Pictures CountPictures(bool askSources = true) const;
  void NoteOutputs();
  media::RunLedger Ledger(media::Deadline moment) const;
  int JudgeLedger(int code, media::Deadline moment);
  // What the last resort says as it ends the run.
  std::string LastWords(media::Deadline moment, bool started) const;
  LONGLONG SourceFrames(size_t index) const;
  void Report(const char* prefix, LONGLONG elapsed) const;
  // The run's time by `at`, in 100-ns units.
  LONGLONG Elapsed(media::Deadline at = SteadyClock::now()) const {
    return std::max<LONGLONG>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(at - startedAt_).count() / 100);
  }

  const RunOptions& options_;
  Kr4ComPtr<IXmlStorage> storage_;
  CXmlStorage* store_ = nullptr;  // storage_'s object
  Graph graph_;
  HostServices services_;
  std::vector<Kr4ComPtr<IBaseComponent>> components_;
  Kr4ComPtr<IBaseComponent> tap_;
  CPacketCounter* counter_ = nullptr;               // tap_'s object
  std::map<std::pair<size_t, LONG>, size_t> taps_;  // (component, output) -> tap input
  std::vector<bool> pictureTaps_;                   // per tap input: a source's raw pictures
  std::vector<bool> fed_;                           // by a connection, per component
  CErrorWatch errors_;
  bool initialized_ = false, connected_ = false, watching_ = false;
  std::atomic<bool> sourcesStopped_{false};
  Pictures pictures_;  // counted once the sources have stopped
  std::atomic<bool> picturesCounted_{false};
  // The files the run writes and the streams its sources feed each, noted once it started.
  std::vector<media::LedgerOutput> outputs_;
  std::vector<size_t> outputIndex_;  // per output, its component
  std::string ledgerLine_;
  media::Deadline startedAt_;  // the run's start
};

GraphRun::~GraphRun() {
  if (watching_) services_.eventLog->UnAdvise(&errors_);
  if (connected_)
    for (auto& component : components_) component->DisconnectAll();
}

int GraphRun::Load() {
  store_ = CXmlStorage::Create();
  if (!store_) return Fail(1, "out of memory");
  storage_.Attach(store_);
  CScopedBstr path(Kr4Utf8ToUtf16(options_.graphPath).c_str());
  if (FAILED(storage_->Load(path))) {
    std::fprintf(stderr, "kr4host: %s\n", store_->ErrorText().c_str());
    return 2;
  }
  Kr4ComPtr<IXmlEntry> root;
  CScopedBstr rootName(u"Graph");
  if (storage_->get_ChildEntry(rootName, &root) != S_OK)
    return Fail(2, "the root element is not Graph");
  std::string error;
  if (!ReadGraph(root.Get(), &graph_, &error)) return Fail(2, error);
  fed_.assign(graph_.components.size(), false);
  for (const GraphConnection& c : graph_.connections) fed_[c.to] = true;
  return 0;
}

bool GraphRun::CheckParameters(size_t index, std::string* error) {
  const GraphComponent& entry = graph_.components[index];
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(components_[index].Get());
  Kr4ComPtr<IXmlEntry> property;
  for (property.Attach(FirstChild(entry.section.Get(), u"Property")); property;
       property.Attach(NextSibling(property.Get(), u"Property"))) {
    std::string name;
    ReadText(property.Get(), u"Name", &name);
    CScopedBstr wide(Kr4Utf8ToUtf16(name).c_str());
    Kr4ComPtr<IxParameter> found;
    if (!parameters || parameters->get_ParameterByName(wide, &found) != S_OK) {
      *error = "component '" + entry.name + "' has no parameter '" + name + "'";
      return false;
    }
    if (NamesFile(property.Get(), options_.graphPath)) {
      *error = "component '" + entry.name + "': property '" + name + "' names the graph file " +
               options_.graphPath + ", which the run saves over it: name another file";
      return false;
    }
    std::string why;
    if (!CheckPropertyValues(property.Get(), found.Get(), &why)) {
      *error = "component '" + entry.name + "': property '" + name + "': " + why;
      return false;
    }
  }
  return true;
}

int GraphRun::Create() {
  std::string error;
  if (!CreateHostServices(&services_, &error)) return Fail(1, error);
  watching_ = SUCCEEDED(services_.eventLog->Advise(&errors_));
  for (size_t i = 0; i < graph_.components.size(); ++i) {
    const GraphComponent& entry = graph_.components[i];
    Kr4ComPtr<IBaseComponent> component;
    if (!CreateComponent(entry.classText, component, &error))
      return Fail(2, "component '" + entry.name + "': " + error);
    components_.push_back(component);
    CScopedBstr name(Kr4Utf8ToUtf16(entry.name).c_str()), branch(entry.branch.c_str());
    component->put_Name(name);
    if (!entry.branch.empty()) component->put_Brunch(branch);
    if (!CheckParameters(i, &error)) return Fail(2, error);
  }
  return 0;
}

// A component's parameter by name, or none.
Kr4ComPtr<IxParameter> FindParameter(IBaseComponent* component, const char16_t* name) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component);
  Kr4ComPtr<IxParameter> parameter;
  CScopedBstr wide(name);
  if (!parameters || parameters->get_ParameterByName(wide, &parameter) != S_OK) return {};
  return parameter;
}

// Whether the component has the integer parameter and it holds `value`.
bool ParameterIs(IBaseComponent* component, const char16_t* name, LONG value) {
  const Kr4ComPtr<IxParameter> parameter = FindParameter(component, name);
  LONG held = value + 1;
  return parameter && SUCCEEDED(parameter->get_xValue(&held)) && held == value;
}

// Whether the component is a board's device control that found no board: it initialises all the
// same, saying so in its "Hardware Status", and the run would fail later at whatever first asks
// the board for something.
bool BoardMissing(IBaseComponent* component) {
  return ParameterIs(component, u"Hardware Status", 0);
}

// A component that cannot initialise, or a board's that found no board, says why on the
// debugger: its last line there ends the run's line.
int GraphRun::Initialize() {
  for (size_t i = 0; i < components_.size(); ++i) {
    SendHostServices(services_, components_[i].Get());
    Kr4DebugCapture debug;
    const bool failed = FAILED(components_[i]->Initialize(graph_.components[i].section.Get()));
    if (failed || BoardMissing(components_[i].Get())) {
      const std::string why = LastLine(debug.Text());
      return Fail(1, "component '" + graph_.components[i].name +
                         (failed ? "' failed to initialise" : "' found no board") +
                         (why.empty() ? "" : ": " + why));
    }
  }
  initialized_ = true;
  return 0;
}

int GraphRun::Connect() {
  if (FAILED(Kr4CreateComObject<CPacketCounter>(nullptr, IID_IBaseComponent,
                                                reinterpret_cast<void**>(&tap_))))
    return Fail(1, "out of memory");
  counter_ = static_cast<CPacketCounter*>(tap_.Get());
  for (const GraphConnection& c : graph_.connections)
    taps_.emplace(std::make_pair(c.from, c.output), taps_.size());
  counter_->SetStreams(taps_.size());
  SendHostServices(services_, tap_.Get());
  connected_ = true;
  for (const GraphConnection& c : graph_.connections) {
    const HRESULT hr = components_[c.from]->Connect(c.output, components_[c.to].Get(), c.input);
    const std::string from = graph_.components[c.from].name, to = graph_.components[c.to].name;
    if (hr == E_INVALIDARG)
      return Fail(2, "the Connection from '" + from + "' output " + std::to_string(c.output) +
                         " to '" + to + "' input " + std::to_string(c.input) +
                         " names a stream that does not exist");
    if (FAILED(hr)) return Fail(1, "cannot connect '" + from + "' to '" + to + "'");
  }
  pictureTaps_.assign(taps_.size(), false);
  for (const auto& [stream, input] : taps_) {
    components_[stream.first]->Connect(stream.second, tap_.Get(), static_cast<LONG>(input));
    pictureTaps_[input] = IsSource(stream.first) && OffersPictures(stream.first, stream.second);
  }
  return UnusedOutput();
}

// Whether a component's output carries raw pictures, by the format it offers: a stream whose
// pictures were all dropped still counts its periods.
bool GraphRun::OffersPictures(size_t component, LONG output) const {
  KLM_CONNECTION connection{output, tap_.Get(), 0};
  Kr4ComPtr<IStreamPacket> format;
  return SUCCEEDED(components_[component]->QueryOutputFormat(&connection, &format)) &&
         CPacketCounter::IsPicture(format.Get());
}

// A component at the end of the graph that has an output (an encoder whose connection to the
// multiplexer is missing, say) makes what nothing takes: the file would lack that stream. Its
// output 0 is offered to the counter, on an input that counts nothing, to learn whether it has one.
int GraphRun::UnusedOutput() {
  std::vector<bool> feeds(components_.size(), false);
  for (const GraphConnection& c : graph_.connections) feeds[c.from] = true;
  const LONG spare = static_cast<LONG>(taps_.size());
  for (size_t i = 0; i < components_.size(); ++i)
    if (!IsSource(i) && !feeds[i] && SUCCEEDED(components_[i]->Connect(0, tap_.Get(), spare)))
      return Fail(2, "component '" + graph_.components[i].name +
                         "' output 0 is in no Connection: what it makes would be lost");
  return 0;
}

// What reached each component on its inputs; for a source, what it delivered.
std::vector<LONG> GraphRun::Packets() const {
  std::vector<LONG> packets(components_.size(), 0);
  for (const auto& [stream, input] : taps_)
    if (IsSource(stream.first)) packets[stream.first] += counter_->Packets(input);
  for (const GraphConnection& c : graph_.connections)
    packets[c.to] += counter_->Packets(taps_.at({c.from, c.output}));
  return packets;
}

// A graph whose sources delivered nothing, stopped before its first picture, say,
// leaves at most headers and end codes in its files: nothing a reader can play.
bool GraphRun::SourcesDelivered() const {
  for (const auto& [stream, input] : taps_)
    if (IsSource(stream.first) && counter_->Packets(input) > 0) return true;
  return taps_.empty();
}

// The first component at the end of the graph that received no packet (a writer
// after a multiplexer that gave nothing, say), or "": what it writes is empty.
std::string GraphRun::StarvedSink() const {
  std::vector<bool> feeds(components_.size(), false);
  for (const GraphConnection& c : graph_.connections) feeds[c.from] = true;
  const std::vector<LONG> packets = Packets();
  for (size_t i = 0; i < components_.size(); ++i)
    if (!IsSource(i) && !feeds[i] && packets[i] == 0) return graph_.components[i].name;
  return "";
}

// The first component that no connection feeds and that delivered nothing while others did
// (an encoder whose input connection is missing, say), or "": what follows it lacks a stream.
std::string GraphRun::IdleSource() const {
  if (components_.size() < 2) return "";  // a lone component delivers to no one
  const std::vector<LONG> packets = Packets();
  for (size_t i = 0; i < components_.size(); ++i)
    if (IsSource(i) && packets[i] == 0) return graph_.components[i].name;
  return "";
}

// Per source, its stream of raw pictures that carried the most (a board delivers
// the same pictures on several streams, one of them thinned). A stream offered as raw pictures
// counts though none came: every period it had was dropped.
GraphRun::Pictures GraphRun::CountPictures(bool askSources) const {
  std::map<size_t, Pictures> bySource;
  for (const auto& [stream, input] : taps_) {
    if (!IsSource(stream.first) || (counter_->Pictures(input) == 0 && !pictureTaps_[input]))
      continue;
    Pictures& best = bySource[stream.first];
    const LONGLONG captured = counter_->Pictures(input), dropped = counter_->Dropped(input);
    if (!best.any || captured + dropped > best.captured + best.dropped)
      best = {captured, dropped, true};
  }
  Pictures total;
  for (auto& [source, pictures] : bySource) {
    if (askSources && sourcesStopped_)
      pictures.dropped = std::max(pictures.dropped, SourceFrames(source) - pictures.captured);
    total.captured += pictures.captured;
    total.dropped += pictures.dropped;
    total.any = true;
  }
  return total;
}

// A board's own count of the frame periods of its run, dropped ones included, or 0. Read once
// it has stopped: it then holds the drops its driver counted that no delivered picture spans.
LONGLONG GraphRun::SourceFrames(size_t index) const {
  Kr4ComPtr<IAuxTime> frames;
  LONGLONG count = 0;
  if (FAILED(components_[index]->QueryInterface(IID_IAuxTime, reinterpret_cast<void**>(&frames))) ||
      FAILED(frames->get_FrameNumber(&count)))
    return 0;
  return count;
}

void GraphRun::Report(const char* prefix, LONGLONG elapsed) const {
  const std::vector<LONG> packets = Packets();
  std::string line;
  for (size_t i = 0; i < components_.size(); ++i)
    line += (i ? ", " : "") + graph_.components[i].name + " " + std::to_string(packets[i]);
  if (const Pictures pictures = CountPictures(); pictures.any)
    line += "; pictures " + std::to_string(pictures.captured) + " captured, " +
            std::to_string(pictures.dropped) + " dropped";
  std::printf("kr4host: %s%.1f s: %s\n", prefix, static_cast<double>(elapsed) / kSecond,
              line.c_str());
  std::fflush(stdout);
}

// The run's time counts from the first board's start, when a board is a source: its periods are
// the run's, however late the sources started after it. Else from the moment the sources have
// started. A graph has no cycle, so it has a source. A start that fails anywhere downstream fails
// the source's.
int GraphRun::Start() {
  int code = 0;
  media::StartRun({});
  // The first failure ends the run: the other sources, which often reach the same failing
  // component, are not started. An error entry it made names it at the run's end.
  for (size_t i = 0; i < components_.size(); ++i) {
    if (!IsSource(i) || SUCCEEDED(components_[i]->Start(0, nullptr))) continue;
    const std::string failure = errors_.FailureLine();
    if (!errors_.Seen())
      code =
          Fail(1, failure.empty() ? "component '" + graph_.components[i].name + "' failed to start"
                                  : failure);
    break;
  }
  const media::Deadline board = media::RunStart();
  startedAt_ = board == media::Deadline() ? SteadyClock::now() : board;
  NoteOutputs();
  return code;
}

// The text of a component's parameter; false without one.
bool ParameterText(IBaseComponent* component, const char16_t* name, std::string* text) {
  const Kr4ComPtr<IxParameter> parameter = FindParameter(component, name);
  CScopedBstr value;
  if (!parameter || parameter->get_Type() != X_TYPE_TEXT || parameter->get_Text(&value) < 0)
    return false;
  *text = value ? Kr4Utf16ToUtf8(static_cast<const char16_t*>(value)) : "";
  return true;
}

// Each component that writes a file (one that shows its "Last Used Path", or its "Path" before
// it used one), and the streams the sources feed it: raw pictures become video, any other
// source stream sound.
void GraphRun::NoteOutputs() {
  for (size_t i = 0; i < components_.size(); ++i) {
    IBaseComponent* component = components_[i].Get();
    media::LedgerOutput output;
    if (!ParameterText(component, u"Last Used Path", &output.path) ||
        ParameterIs(component, u"Save to File", 0))
      continue;
    if (output.path.empty()) ParameterText(component, u"Path", &output.path);
    if (output.path.empty()) continue;
    std::vector<size_t> reaching{i};
    std::vector<bool> seen(components_.size(), false);
    while (!reaching.empty()) {
      const size_t to = reaching.back();
      reaching.pop_back();
      for (const GraphConnection& c : graph_.connections) {
        if (c.to != to) continue;
        if (IsSource(c.from)) {
          const media::StreamKind kind = OffersPictures(c.from, c.output)
                                             ? media::StreamKind::kVideo
                                             : media::StreamKind::kAudio;
          output.wants[static_cast<int>(kind)] = true;
        } else if (!seen[c.from]) {
          seen[c.from] = true;
          reaching.push_back(c.from);
        }
      }
    }
    outputs_.push_back(output);
    outputIndex_.push_back(i);
  }
}

// The ledger as it stands: the run's span, its pictures (the sources' own count once they
// stopped, else the counts so far) and its files. A board's run spans its periods, by its own
// clock (a fast clock's run is not the wall clock's); else the run spans the time to the stop's
// moment.
media::RunLedger GraphRun::Ledger(media::Deadline moment) const {
  media::RunLedger ledger;
  Pictures pictures = picturesCounted_ ? pictures_ : CountPictures(false);
  const LONGLONG period = counter_ ? counter_->FramePeriod() : 0;
  // Before the sources' own count, the periods to the moment that no picture came for are
  // dropped ones, so that the counts add up to the periods so far.
  if (!picturesCounted_ && pictures.any && period > 0)
    pictures.dropped = std::max(pictures.dropped, Elapsed(moment) / period - pictures.captured);
  ledger.seconds = static_cast<double>(pictures.any && period > 0
                                           ? (pictures.captured + pictures.dropped) * period
                                           : Elapsed(moment)) /
                   kSecond;
  ledger.pictures = pictures.any;
  ledger.captured = pictures.captured;
  ledger.dropped = pictures.dropped;
  ledger.outputs = outputs_;
  return ledger;
}

// Every output holds the run's span of each of its streams, or the run fails naming what a file
// lacks.
int GraphRun::JudgeLedger(int code, media::Deadline moment) {
  // A name decided once the first packet came (the MPEG-4 encoder's) is the file's.
  for (size_t k = 0; k < outputs_.size(); ++k) {
    std::string path;
    if (ParameterText(components_[outputIndex_[k]].Get(), u"Last Used Path", &path) &&
        !path.empty())
      outputs_[k].path = path;
  }
  media::RunLedger ledger = Ledger(moment);
  media::SurveyOutputs(ledger);
  // Said also when the run failed otherwise: the failure named a component, this names the file.
  for (const std::string& lack : media::Lacks(ledger)) code = std::max(Fail(1, lack), code);
  // A run with no picture and no file (test components alone) has no more to say than its span.
  if (ledger.pictures || !ledger.outputs.empty()) ledgerLine_ = media::LedgerLine(ledger);
  return code;
}

// The last resort's word: the ledger as it stands (a run that started), then why the run ends.
std::string GraphRun::LastWords(media::Deadline moment, bool started) const {
  std::string words;
  if (started) {
    media::RunLedger ledger = Ledger(moment);
    const bool read = SurveyWithin(ledger.outputs);
    words = "kr4host: " + options_.graphPath + ": " + media::LedgerLine(ledger) +
            (read ? "" : " (the files did not answer)") + "\n";
  }
  return words + media::NotStoppedLine("kr4host: " + options_.graphPath, "the components");
}

// Until the time is up, every stream ended, or an interrupt; progress once a second. The stop's
// moment: the end of the time given, however late this thread saw it, or now.
media::Deadline GraphRun::Wait() {
  const LONGLONG limit =
      options_.seconds < 0 ? -1 : static_cast<LONGLONG>(options_.seconds * kSecond);
  // The end of the time given is decided now, so that sources running ahead of this thread (a
  // starved process resumed) deliver no period past it.
  if (limit >= 0) media::DecideStop(startedAt_ + std::chrono::microseconds(limit / 10));
  LONGLONG nextReport = kSecond;
  for (;;) {
    const LONGLONG elapsed = Elapsed();
    if (limit >= 0 && elapsed >= limit) return startedAt_ + std::chrono::microseconds(limit / 10);
    if (interruption || counter_->AllEnded() || errors_.Seen()) return SteadyClock::now();
    if (elapsed >= nextReport) {
      Report("", elapsed);
      nextReport += kSecond;
    }
    LONGLONG wait = std::min<LONGLONG>(nextReport - elapsed, kSecond / 20);
    if (limit >= 0) wait = std::min(wait, limit - elapsed);
    std::this_thread::sleep_for(std::chrono::microseconds(std::max<LONGLONG>(wait / 10, 1)));
  }
}

// The run's time ends at the stop's moment: a stop that waits for a slow disk adds none, nor
// does a process held up past the end of its seconds.
void GraphRun::Finish(media::Deadline moment) {
  const LONGLONG elapsed = Elapsed(moment);
  for (size_t i = 0; i < components_.size(); ++i)
    if (IsSource(i)) components_[i]->Stop(0, nullptr);
  sourcesStopped_ = true;
  if (const int signal = interruption) std::printf("kr4host: stopped by %s\n", SignalName(signal));
  Report("ran ", elapsed);
  pictures_ = CountPictures();
  picturesCounted_ = true;
}

void GraphRun::TellLedger() const {
  if (!ledgerLine_.empty())
    std::fprintf(stderr, "kr4host: %s: %s\n", options_.graphPath.c_str(), ledgerLine_.c_str());
}

// A live capture that fell behind is no failed run, but says so: the run's periods by the board's
// own count, and how many of them no picture was captured for.
void GraphRun::TellDropped() const {
  if (pictures_.dropped > 0)
    std::fprintf(stderr,
                 "kr4host: %s: the machine did not keep up: %lld of %lld pictures dropped\n",
                 options_.graphPath.c_str(), static_cast<long long>(pictures_.dropped),
                 static_cast<long long>(pictures_.captured + pictures_.dropped));
}

// Stopping the components is watched: one that does not stop ends the run
// without saving instead of hanging it. Bad input leaves the file as it was.
int GraphRun::Run() {
  int code = Load();
  if (!code) code = Create();
  if (const std::string lone = code ? "" : UnconnectedComponent(graph_); !lone.empty())
    code =
        Fail(2, "component '" + lone + "' is in no Connection: nothing would reach it or leave it");
  if (!code) code = Initialize();
  if (!code) code = Connect();
  bool started = false;
  media::Deadline moment = SteadyClock::now();
  if (!code) {
    started = true;
    code = Start();
    moment = code ? SteadyClock::now() : Wait();
    // An error that ends the run early is told before the stop, which may not finish.
    if (!code && errors_.Seen()) code = Fail(1, errors_.Line());
  }
  if (!initialized_) return code;
  // The stop's moment is final here (an interruption or an error ends a timed run sooner): every
  // wait of the stop keeps to the deadline that follows.
  media::DecideStop(moment);
  {
    const media::LastResort lastResort(
        moment, [this, moment, started] { return LastWords(moment, started); });
    if (started) Finish(moment);
    for (size_t i = 0; i < components_.size(); ++i)
      components_[i]->UnInitialize(graph_.components[i].section.Get());
  }
  // What a component dropped (a writer's disk or a multiplexer's input that did not keep up) it
  // counts in a warning, told again at its stop: the last one of each is said.
  for (const std::string& warning : errors_.WarningLines())
    std::fprintf(stderr, "kr4host: %s: %s\n", options_.graphPath.c_str(), warning.c_str());
  // An error entry fails the run; the first one names the component.
  if (!code && errors_.Seen()) code = Fail(1, errors_.Line());
  if (!code && started && !SourcesDelivered())
    code = Fail(1, "the run ended before any source delivered a packet: it wrote nothing playable");
  if (const std::string idle = !code && started ? IdleSource() : ""; !idle.empty())
    code = Fail(1, "component '" + idle + "' delivered no packet, and no Connection feeds it");
  if (const std::string sink = !code && started ? StarvedSink() : ""; !sink.empty())
    code = Fail(1, "component '" + sink + "' received no packet: it wrote nothing playable");
  if (started) code = JudgeLedger(code, moment);
  if (code == 2) return code;
  CScopedBstr path(Kr4Utf8ToUtf16(options_.graphPath).c_str());
  if (FAILED(storage_->Save(path))) {
    std::fprintf(stderr, "kr4host: %s\n", store_->ErrorText().c_str());
    return code ? code : 1;
  }
  return code;
}

}  // namespace

int RunGraph(const RunOptions& options) {
  PrepareAbandonLines(options.graphPath);
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  GraphRun run(options);
  const int code = run.Run();
  run.TellDropped();
  run.TellLedger();
  return code;
}
