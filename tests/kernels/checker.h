// The kernel checker: every kernel table of the system registers its roles here; for each role,
// level and instruction set the fast form runs against the plain model of its level on seeded
// random input and edge cases, with canaries around the outputs; --bench times each form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mpeg_video_encoder/kernels/kernel_choice.h"

namespace kcheck {

struct Options {
  uint32_t seed = 20261212;
  int cases = 100000;
  bool bench = false;
  std::string filter;  // substring of the role name
};

// Fast seeded generator (splitmix64); the checker draws a lot of random pixels.
struct Random {
  using result_type = uint64_t;
  uint64_t state;
  static constexpr uint64_t min() { return 0; }
  static constexpr uint64_t max() { return ~uint64_t{0}; }
  uint64_t operator()() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// State handed to a signature's harness.
struct Context {
  Random rng;
  int cases = 0;
  int level = 1;
  std::string failure;  // first mismatch, with its inputs

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool Fail(const std::string& what) {
    if (failure.empty()) failure = what;
    return false;
  }
};

// What a signature's harness provides: Check runs ctx.cases random cases and the edge cases of
// model against fast and returns false with ctx.failure set at the first mismatch; Time returns
// nanoseconds per call of one typical call.
template <class Fn>
struct Harness {
  static bool Check(Fn model, Fn fast, Context& ctx);
  static double Time(Fn fn, Context& ctx);
};

struct Role {
  std::string name;
  // Kernel of a role for a choice, type-erased: returns false when the choice has no own form.
  std::function<bool(const Options&, int level, venc::Isa isa, std::string* line)> run;
};

std::vector<Role>& Registry();

// One registration line per kernel role: its name and how to get it from its table.
template <class Fn>
void Add(const std::string& name, Fn (*get)(venc::KernelChoice)) {
  auto seen = std::make_shared<std::map<std::pair<Fn, Fn>, int>>();
  Registry().push_back(
      {name, [get, seen](const Options& o, int level, venc::Isa isa, std::string* line) {
         const Fn model = get({level, venc::Isa::Scalar});
         const Fn fast = get({level, isa});
         // Only forms of their own, each pair once: an instruction set may reuse a lower one's
         // form, and levels with the same results share their forms.
         if (fast == model || (isa == venc::Isa::Avx2 && fast == get({level, venc::Isa::Sse2})))
           return false;
         const auto [it, added] = seen->emplace(std::pair{model, fast}, level);
         if (!added) {
           *line = "same forms as level " + std::to_string(it->second);
           return true;
         }
         Context ctx{Random{o.seed}, o.cases, level, {}};
         if (o.bench) {
           const double tModel = Harness<Fn>::Time(model, ctx);
           const double tFast = Harness<Fn>::Time(fast, ctx);
           char text[96];
           std::snprintf(text, sizeof(text), "model %.1f ns, fast %.1f ns", tModel, tFast);
           *line = text;
           return true;
         }
         const bool ok = Harness<Fn>::Check(model, fast, ctx);
         *line = ok ? "ok" : "MISMATCH " + ctx.failure;
         return true;
       }});
}

// Registration functions of each module's tables (called once from main).
void RegisterVideoEncoderKernels();
void RegisterImageKernels();
void RegisterDecoderKernels();
void RegisterConverterKernels();
void RegisterStillImageKernels();
void RegisterOsdKernels();
void RegisterPreviewKernels();
void RegisterCaptureKernels();
void RegisterQuintKernels();

// Canary-padded buffer: `size` elements of payload between guard areas of a fixed pattern.
template <class T>
class Guarded {
 public:
  explicit Guarded(int size = 0) { Resize(size); }
  // New payload size; everything back to the canary pattern.
  void Resize(int size) {
    size_ = size;
    all_.resize(size + 2 * kGuard);
    Reset();
  }
  T* data() { return all_.data() + kGuard; }
  const T* data() const { return all_.data() + kGuard; }
  // One copy of the pattern: written element by element, it dominated a case under the
  // sanitizers.
  void Reset() { std::copy_n(Pattern(all_.size()).begin(), all_.size(), all_.begin()); }
  // True when nothing outside the payload changed.
  bool GuardsIntact() const {
    for (int i = 0; i < kGuard; ++i) {
      if (all_[i] != Canary(i) || all_[kGuard + size_ + i] != Canary(kGuard + size_ + i))
        return false;
    }
    return true;
  }
  bool SameAs(const Guarded& other) const { return all_ == other.all_; }
  int size() const { return size_; }

 private:
  static constexpr int kGuard = 64;
  static T Canary(size_t i) { return static_cast<T>(0x5A + 37 * i); }
  // The canaries from the first element on, at least `size` of them.
  static const std::vector<T>& Pattern(size_t size) {
    static thread_local std::vector<T> pattern;
    for (size_t i = pattern.size(); i < size; ++i) pattern.push_back(Canary(i));
    return pattern;
  }
  int size_ = 0;
  std::vector<T> all_;
};

std::string Dump(const uint8_t* p, int count);
std::string Dump(const int16_t* p, int count);
std::string Dump(const int32_t* p, int count);
std::string Dump(const uint16_t* p, int count);

}  // namespace kcheck

namespace kcheck {

// Nanoseconds per call of `call`, repeated until about 20 ms have passed.
double NanosecondsPerCall(const std::function<void()>& call);

// Byte plane contents: random, all 0, all 255, alternating 0/255, or two neighbouring values.
void FillPixels(Context& ctx, uint8_t* p, int count, int mode);
inline constexpr int kPixelModes = 5;

// Runs model and fast into fresh guarded outputs (one or two, each `size` elements) and
// compares everything; `describe` renders the inputs, only for a failure report.
template <class T, class Call, class Describe>
bool SameResults(Context& ctx, int size, Call call, Describe describe) {
  // Kept between cases: allocation dominates the cost of a case under the sanitizers.
  static thread_local Guarded<T> m, f, m2, f2;
  for (Guarded<T>* g : {&m, &f, &m2, &f2}) g->Resize(size);
  call(true, m.data(), m2.data());
  call(false, f.data(), f2.data());
  if (!f.GuardsIntact() || !f2.GuardsIntact())
    return ctx.Fail("fast form wrote outside its output\n" + describe());
  if (!m.SameAs(f) || !m2.SameAs(f2)) {
    return ctx.Fail("outputs differ\n model: " + Dump(m.data(), size) + " | " +
                    Dump(m2.data(), size) + "\n fast:  " + Dump(f.data(), size) + " | " +
                    Dump(f2.data(), size) + "\n" + describe());
  }
  return true;
}

}  // namespace kcheck
