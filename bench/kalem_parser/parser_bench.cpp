// Reads a file through the parsing library the way the splitter plays it (16384-byte
// reads, every stream's units taken) and prints the throughput and the process's
// memory high-water; or cuts one stream id's PES packets out of a program stream.
// Usage: parser_bench FILE [BYTES]
//        parser_bench --cut-pes STREAM_ID IN OUT
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kalemspl/parser/parser_manager.h"

namespace {

using namespace kalem;

// Measures how fast the parsing library gets through a file, or copies one stream's packets out of
// a program stream. For a measurement, Measure detects the type from the first piece, feeds the
// file to the manager piece by piece, and after each piece lets Streams open new outputs and drain
// all it knows. CutPes does not use the library and follows the length fields itself.
constexpr size_t kReadSize = 16384;

// Each unit is released before the next is asked for, and the first result other than kParseOk
// ends the draining. A null output counts nothing.
void TakeUnits(StreamOutput* output, int64_t* units) {
  if (output == nullptr) return;
  const StreamUnitEntry* unit = nullptr;
  int64_t sequence = 0;
  bool last = false;
  while (output->GetUnit(&unit, &sequence, &last) == kParseOk) {
    ++*units;
    output->ReleaseUnit();
  }
}

// Every stream's output opened once it appears, emptied after each read.
struct Streams {
  explicit Streams(ParserManager& m) : manager(m) {}
  ParserManager& manager;
  std::vector<StreamOutput*> opened;
  int64_t units = 0;

  // Asks for the streams again on every call, because new ones can turn up in the middle of a
  // file. Indexes without a parser are skipped.
  void Take() {
    Visit(manager.GetStreamOutput());
    uint16_t count = 0;
    manager.GetStreamCount(&count);
    for (uint16_t i = 0; i < count; ++i)
      if (StartCodeParser* stream = manager.GetElementaryStream(i))
        Visit(stream->GetStreamOutput());
  }
  // An output is opened once, the first time it is seen, and drained on every visit. The pointers
  // in opened serve as the record of that.
  void Visit(StreamOutput* output) {
    if (output == nullptr) return;
    bool known = false;
    for (StreamOutput* o : opened) known = known || o == output;
    if (!known) {
      output->Open(StreamOutput::kUnitPerEntry, 5000000, 0);
      opened.push_back(output);
    }
    TakeUnits(output, &units);
  }
};

// Linux reports ru_maxrss in kilobytes, as the peak for the process so far.
long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Measure(const char* path, int64_t limit) {
  // Closes the file on every return path; the deleter is not run for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    std::fprintf(stderr, "parser_bench: cannot read %s\n", path);
    return 2;
  }
  std::vector<uint8_t> piece(kReadSize);
  // This piece serves both for detection and as the first one parsed, so the file need not be
  // rewound.
  size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
  Ref<ParserManager> manager = MakeRef<ParserManager>();
  uint32_t type = 0;
  if (manager->Detect(piece.data(), static_cast<int32_t>(got), &type, 0, limit - 1) != kParseOk) {
    std::fprintf(stderr, "parser_bench: %s is not an MPEG stream\n", path);
    return 2;
  }
  manager->SetParseType(1);
  manager->SetStartPosition(0);
  manager->SetParseLevel(8);
  Streams streams(*manager);
  // Started after detection and set-up. The later reads fall inside the measured time, the first
  // one does not.
  const auto start = std::chrono::steady_clock::now();
  int64_t total = 0;
  bool selected = false;
  while (got > 0 && total < limit) {
    // Trims the last piece to the limit: with BYTES 20000 the pieces are 16384 and 3616 bytes.
    const auto size =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(got), limit - total));
    // Parse may take less than it is offered, so the rest is offered again. An error or no
    // progress gives up on this piece, which prevents an endless loop.
    for (int32_t done = 0; done < size;) {
      int32_t consumed = 0;
      if (manager->Parse(piece.data() + done, size - done, &consumed) != kParseOk || consumed <= 0)
        break;
      done += consumed;
    }
    total += size;
    // A transport stream's streams appear once its programs are known.
    if (!selected) selected = manager->SelectProgram(0) == kParseOk;
    streams.Take();
    got = std::fread(piece.data(), 1, piece.size(), file.get());
  }
  // The end of data can complete units still held back, so the outputs are drained once more.
  manager->EndOfData();
  streams.Take();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("type %2u  %8.1f MB  %7.3f s  %8.1f MB/s  %8lld units  peak %ld KB\n", type,
              total / 1e6, seconds, total / 1e6 / seconds, static_cast<long long>(streams.units),
              PeakKilobytes());
  return 0;
}

// The packets of one stream id, walking packs and packets by their lengths.
int CutPes(uint8_t id, const char* in, const char* out) {
  std::ifstream input(in, std::ios::binary);
  std::ofstream output(out, std::ios::binary);
  if (!input || !output) {
    std::fprintf(stderr, "parser_bench: cannot open %s or %s\n", in, out);
    return 2;
  }
  std::vector<uint8_t> head(14);
  std::vector<char> body;
  // Six bytes hold the 00 00 01 prefix, the stream id and a two-byte length.
  while (input.read(reinterpret_cast<char*>(head.data()), 6)) {
    if (head[0] != 0 || head[1] != 0 || head[2] != 1) break;
    size_t rest = 0;
    if (head[3] == 0xBA) {
      // A pack header has no length field. Eight more bytes complete its 14, and the low three
      // bits of the last one give 0 to 7 stuffing bytes.
      input.read(reinterpret_cast<char*>(head.data() + 6), 8);
      rest = head[13] & 7;
    } else if (head[3] == 0xB9) {
      break;
    } else {
      // High byte first: 0x07 and 0xEC give 2028 bytes still to read.
      rest = static_cast<size_t>((head[4] << 8) | head[5]);
    }
    body.resize(rest);
    input.read(body.data(), static_cast<std::streamsize>(rest));
    // The test comes after the body is read, since skipped packets must be passed over too.
    if (head[3] != id) continue;
    output.write(reinterpret_cast<const char*>(head.data()), 6);
    output.write(body.data(), static_cast<std::streamsize>(rest));
  }
  return output ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Base 0 lets the stream id be given as 0xE0 or as 224.
  if (argc == 5 && std::strcmp(argv[1], "--cut-pes") == 0)
    return CutPes(static_cast<uint8_t>(std::strtol(argv[2], nullptr, 0)), argv[3], argv[4]);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: parser_bench FILE [BYTES] | --cut-pes STREAM_ID IN OUT\n");
    return 2;
  }
  const int64_t limit = argc == 3 ? std::atoll(argv[2]) : INT64_MAX;
  return Measure(argv[1], limit);
}
