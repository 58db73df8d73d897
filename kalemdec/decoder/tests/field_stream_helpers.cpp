/*
 * Turns I420 pictures into an MPEG-2 elementary stream, bit by bit. Write loops over the GOPs,
 * GopPictures lists each one's pictures in coding order, and Picture writes the headers and
 * slices, whose macroblocks are wholly intra or wholly predicted according to the picture type.
 * Only the intra path reads the source; predicted macroblocks get pseudo-random vectors and
 * residuals, so the stream exercises prediction syntax rather than reproducing the later source
 * pictures. The current job, the DC and vector predictors and the macroblock counter are members
 * that must change in exactly the order a decoder would change its own.
 */
#include "kalemdec/decoder/tests/field_stream_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace kalem::testing {
namespace {

// These are the two-bit picture_structure codes, written as they stand by Picture. GopPictures
// also does arithmetic on them: kTop + kBottom - first gives the other field, and a field's code
// less 1 is its field select bit.
constexpr int kTop = 1, kBottom = 2, kFrame = 3;
// With scale 16 the non-DC intra reconstruction, 2 x level x weight x 16 / 32, comes to level x
// weight, which is why IntraBlock only divides by the weight.
constexpr int kQuantiserCode = 8;  // linear scale: quantiser_scale 16
constexpr int kVectorRange = 10;   // half pels either way
constexpr int kDualPrimeRange = 4;

// Collects bits most significant first and moves each full byte to the vector, so between calls at
// most 7 bits are pending.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  // A code as Annex B prints it, "0000 11".
  void Put(const char* code) {
    for (; *code != '\0'; ++code) {
      if (*code != ' ') Put(*code == '1' ? 1 : 0, 1);
    }
  }
  void StartCode(uint8_t value) {
    // Start codes must begin on a byte boundary; the padding is zero bits, which a decoder accepts
    // before a start code.
    Align();
    for (uint8_t b : {0, 0, 1}) bytes_.push_back(b);
    bytes_.push_back(value);
  }
  void Align() {
    while (filled_ != 0) Put(0, 1);
  }
  std::vector<uint8_t> Take() {
    Align();
    // Moves the bytes out, so this is the last call on a writer.
    return std::move(bytes_);
  }

 private:
  void Flush() {
    bytes_.push_back(current_);
    current_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int filled_ = 0;
};

// Indexed by the magnitude of the motion code, 0 to 16, without the sign bit, which MotionCode
// adds for every entry but the first.
const char* const kMotionCodes[17] = {"1",
                                      "01",
                                      "001",
                                      "0001",
                                      "0000 11",
                                      "0000 101",
                                      "0000 100",
                                      "0000 011",
                                      "0000 0101 1",
                                      "0000 0101 0",
                                      "0000 0100 1",
                                      "0000 0100 01",
                                      "0000 0100 00",
                                      "0000 0011 11",
                                      "0000 0011 10",
                                      "0000 0011 01",
                                      "0000 0011 00"};
// Indexed by the bit length of the DC differential. IntraBlock keeps DC within 0 to 255, so sizes
// above 8 do not occur here.
const char* const kLumaDcSizes[12] = {"100",     "00",       "01",        "101",
                                      "110",     "1110",     "11110",     "111110",
                                      "1111110", "11111110", "111111110", "111111111"};
const char* const kChromaDcSizes[12] = {"00",       "01",        "10",         "110",
                                        "1110",     "11110",     "111110",     "1111110",
                                        "11111110", "111111110", "1111111110", "1111111111"};

// The first coefficients after DC in zigzag order, as (column, row), with the default
// intra weights there.
struct LowCoefficient {
  int u, v, weight;
};
// IntraBlock counts zero runs along this list, so it must stay in zigzag order and without gaps
// from the first position after DC.
const LowCoefficient kLowCoefficients[] = {
    {1, 0, 16}, {0, 1, 16}, {0, 2, 19}, {1, 1, 16}, {2, 0, 19}};

struct Vector {
  int x = 0, y = 0;
};

// One picture of the stream in coding order.
struct PictureJob {
  char type;
  int structure;
  // Counts over the whole source, while temporalReference starts again at 0 in each GOP.
  int frame;  // display index
  int temporalReference;
  int onlySelect = -1;  // the one field a second field P of an I frame may predict from
};

class Writer {
 public:
  Writer(const std::vector<uint8_t>& i420, int width, int height, const StreamShape& shape)
      : source_(i420), width_(width), height_(height), shape_(shape) {}

  std::vector<uint8_t> Write(int frames) {
    // The step is framesPerGop, which must be positive for the loop to end; the last GOP takes
    // whatever frames are left.
    for (int gop = 0; gop < frames; gop += shape_.framesPerGop) {
      SequenceHeader();
      GopHeader(gop);
      for (const PictureJob& job : GopPictures(gop, std::min(shape_.framesPerGop, frames - gop))) {
        Picture(job);
      }
    }
    out_.StartCode(0xB7);
    return out_.Take();
  }

 private:
  std::vector<PictureJob> GopPictures(int first, int count) const {
    std::vector<int> order{0};
    for (int k = 1; k < count; ++k) {
      // A B frame needs a later reference, so the pair is taken only if frame k + 1 is still in
      // this GOP. With B frames, a count of 4 gives the order 0, 2, 1, 3, the last frame becoming
      // a P.
      const bool pairWithB = shape_.withB && k % 2 == 1 && k + 1 < count;
      if (pairWithB) {
        order.push_back(k + 1);
        order.push_back(k);
        ++k;
      } else {
        order.push_back(k);
      }
    }
    std::vector<PictureJob> jobs;
    const int firstField = shape_.bottomFirst ? kBottom : kTop;
    const int secondField = kTop + kBottom - firstField;
    for (size_t i = 0; i < order.size(); ++i) {
      const int k = order[i];
      // A display index lower than the one before it in coding order occurs only for the B frame
      // of a pair.
      const bool isB = i > 0 && k < order[i - 1];
      const char type = k == 0 ? 'I' : isB ? 'B' : 'P';
      if (!shape_.fieldPictures) {
        jobs.push_back({type, kFrame, first + k, k});
        continue;
      }
      jobs.push_back({type, firstField, first + k, k});
      if (type == 'I' && shape_.intraPairP) {
        // The first field is the only reference this P field has inside its GOP. Its select value
        // is 0 for top and 1 for bottom, hence firstField - 1.
        jobs.push_back({'P', secondField, first + k, k, firstField - 1});
      } else {
        jobs.push_back({type, secondField, first + k, k});
      }
    }
    return jobs;
  }

  void SequenceHeader() {
    out_.StartCode(0xB3);
    out_.Put(width_, 12);
    out_.Put(height_, 12);
    out_.Put(2, 4);  // 4:3
    out_.Put(3, 4);  // 25 Hz
    out_.Put(20000, 18);
    out_.Put(1, 1);
    out_.Put(112, 10);
    out_.Put(0, 3);  // not constrained, default matrices
    out_.StartCode(0xB5);
    out_.Put(1, 4);
    out_.Put(0x48, 8);  // main profile, main level
    out_.Put(0, 1);     // interlaced
    out_.Put(1, 2);     // 4:2:0
    // Zero extensions of the width, height and bit rate, so the sizes must fit the 12 bits given
    // in the sequence header.
    out_.Put(0, 2 + 2 + 12);
    out_.Put(1, 1);
    out_.Put(0, 8 + 1 + 2 + 5);
  }

  void GopHeader(int frame) {
    out_.StartCode(0xB8);
    const int seconds = frame / 25;
    out_.Put(0, 1);
    out_.Put(seconds / 3600, 5);
    out_.Put(seconds / 60 % 60, 6);
    out_.Put(1, 1);
    out_.Put(seconds % 60, 6);
    out_.Put(frame % 25, 6);
    out_.Put(1, 1);  // closed
    out_.Put(0, 1);
  }

  void Picture(const PictureJob& job) {
    job_ = job;
    out_.StartCode(0x00);
    out_.Put(job.temporalReference, 10);
    out_.Put(job.type == 'I' ? 1 : job.type == 'P' ? 2 : 3, 3);
    out_.Put(0xFFFF, 16);
    // A zero full-pel flag and the f_code 7: MPEG-2 keeps these old fields at fixed values and
    // takes the real f_codes from the extension below.
    if (job.type != 'I') out_.Put(7, 4);
    if (job.type == 'B') out_.Put(7, 4);
    out_.Put(0, 1);
    out_.StartCode(0xB5);
    out_.Put(8, 4);
    // 15 marks a direction that the picture type does not use.
    const int forward = job.type == 'I' ? 15 : shape_.fCode;
    const int backward = job.type == 'B' ? shape_.fCode : 15;
    for (int f : {forward, forward, backward, backward}) out_.Put(f, 4);
    out_.Put(0, 2);  // 8-bit DC
    out_.Put(job.structure, 2);
    // top_field_first may be set only in a frame picture; field pictures must carry 0, their order
    // in the stream telling which field is first.
    out_.Put(job.structure == kFrame && !shape_.bottomFirst ? 1 : 0, 1);
    // Being 0, it makes every frame picture macroblock state its own motion type and, where it has
    // coefficients, its dct_type. Those writes below depend on it.
    out_.Put(0, 1);  // frame_pred_frame_dct
    // These zeros choose, among others, the linear quantiser scale, the first coefficient table
    // and the zigzag scan, on which kQuantiserCode, the "10" end of block and kLowCoefficients
    // rely.
    out_.Put(0, 1 + 1 + 1 + 1 + 1 + 1);
    out_.Put(0, 1);  // progressive_frame
    out_.Put(0, 1);
    const int rows = job.structure == kFrame ? height_ / 16 : height_ / 32;
    for (int row = 0; row < rows; ++row) Slice(row);
  }

  void Slice(int row) {
    out_.StartCode(static_cast<uint8_t>(row + 1));
    out_.Put(kQuantiserCode, 5);
    out_.Put(0, 1);
    // A decoder resets its predictors at each slice; 128 is the reset value for 8-bit DC. No other
    // reset is needed, because intra and predicted macroblocks never mix in a picture.
    dcPredictors_[0] = dcPredictors_[1] = dcPredictors_[2] = 128;
    std::fill_n(&pmv_[0][0][0], 8, 0);
    for (int column = 0; column < width_ / 16; ++column) {
      // An increment of 1 each time means that no macroblock is skipped, so the vector predictors
      // carry straight from one to the next.
      out_.Put("1");  // address increment
      if (job_.type == 'I') {
        IntraMacroblock(column, row);
      } else {
        PredictedMacroblock(column, row);
      }
    }
  }

  // --- intra macroblocks ------------------------------------------------------------

  uint8_t SourceSample(int plane, int x, int y) const {
    const size_t luma = static_cast<size_t>(width_) * height_;
    const int w = plane == 0 ? width_ : width_ / 2, h = plane == 0 ? height_ : height_ / 2;
    const size_t base = plane == 0 ? 0 : plane == 1 ? luma : luma + luma / 4;
    const size_t frame = static_cast<size_t>(job_.frame) * (luma + luma / 2);
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return source_[frame + base + static_cast<size_t>(y) * w + x];
  }

  // The 8x8 samples of a block: rows from `top`, `step` rows apart in the frame.
  void BlockSamples(int plane, int left, int top, int step, double samples[8][8]) const {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) samples[j][i] = SourceSample(plane, left + i, top + j * step);
    }
  }

  static double Coefficient(const double f[8][8], int u, int v) {
    double sum = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        sum +=
            f[y][x] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
      }
    }
    // The normalisation of the 8x8 forward DCT: the DC comes out as 8 times the mean of the
    // samples.
    return sum / 4 * (u == 0 ? M_SQRT1_2 : 1) * (v == 0 ? M_SQRT1_2 : 1);
  }

  void IntraMacroblock(int column, int row) {
    out_.Put("1");  // intra
    bool fieldDct = false;
    if (job_.structure == kFrame) {
      // Random, so that both DCT layouts occur within one picture.
      fieldDct = random_() % 2 == 1;
      out_.Put(fieldDct ? 1 : 0, 1);
    }
    const int parity = job_.structure == kBottom ? 1 : 0;
    const bool field = job_.structure != kFrame;
    double samples[8][8];
    for (int k = 0; k < 4; ++k) {
      const int left = column * 16 + (k & 1) * 8;
      if (field) {
        // Field rows are turned into frame rows by doubling and adding the parity: in a bottom
        // field, row 1 and block 2 start at 2 x (16 + 8) + 1 = 49.
        BlockSamples(0, left, 2 * (row * 16 + (k >> 1) * 8) + parity, 2, samples);
      } else if (fieldDct) {
        // With field DCT the upper two blocks hold the even lines of the macroblock and the lower
        // two the odd lines, so k >> 1 is a parity here and not an offset of 8 rows.
        BlockSamples(0, left, row * 16 + (k >> 1), 2, samples);
      } else {
        BlockSamples(0, left, row * 16 + (k >> 1) * 8, 1, samples);
      }
      IntraBlock(0, samples);
    }
    for (int plane = 1; plane <= 2; ++plane) {
      if (field) {
        BlockSamples(plane, column * 8, 2 * row * 8 + parity, 2, samples);
      } else {
        // 4:2:0 chroma in a frame picture stays in frame order even when the luma uses field DCT.
        BlockSamples(plane, column * 8, row * 8, 1, samples);
      }
      IntraBlock(plane, samples);
    }
  }

  void IntraBlock(int plane, const double samples[8][8]) {
    // The DCT's DC divided by 8 is the block mean, which is the unit of 8-bit DC precision.
    const int dc =
        std::clamp(static_cast<int>(std::lround(Coefficient(samples, 0, 0) / 8)), 0, 255);
    const int diff = dc - dcPredictors_[plane];
    dcPredictors_[plane] = dc;
    int size = 0;
    while ((std::abs(diff) >> size) != 0) ++size;
    out_.Put(plane == 0 ? kLumaDcSizes[size] : kChromaDcSizes[size]);
    // Negative differentials are sent offset by 2^size - 1, so that their leading bit is 0: -5 has
    // size 3 and becomes -5 + 7 = 2, "010", while 5 is "101".
    if (size > 0) out_.Put(diff > 0 ? diff : diff + (1 << size) - 1, size);
    int run = 0;
    for (const LowCoefficient& c : kLowCoefficients) {
      const double value = Coefficient(samples, c.u, c.v) / c.weight;
      // An escape cannot carry -2048, hence the symmetric bounds. Level 0 is forbidden too and
      // only lengthens the run below: levels 3, 0, 0, -2, 0 give (run 0, 3), (run 2, -2) and the
      // end of block.
      const int level = std::clamp(static_cast<int>(std::lround(value)), -2047, 2047);
      if (level == 0) {
        ++run;
        continue;
      }
      Escape(run, level);
      run = 0;
    }
    out_.Put("10");  // end of block
  }

  void Escape(int run, int level) {
    out_.Put("0000 01");
    out_.Put(run, 6);
    // The mask leaves the 12-bit two's complement: -2 is sent as 0xFFE.
    out_.Put(static_cast<uint32_t>(level) & 0xFFF, 12);
  }

  // --- predicted macroblocks --------------------------------------------------------

  bool Interior(int column, int row) const {
    const int rows = job_.structure == kFrame ? height_ / 16 : height_ / 32;
    return column > 0 && row > 0 && column + 1 < width_ / 16 && row + 1 < rows;
  }

  Motion ChooseMotion(int column, int row) {
    // The list must not be empty, as its size is the divisor. The substitutions below replace what
    // the picture structure cannot code, and dual prime falls back to field prediction, which both
    // structures have.
    Motion m = shape_.motions[count_ % shape_.motions.size()];
    const bool field = job_.structure != kFrame;
    if (m == Motion::kFrame && field) m = Motion::kField;
    if (m == Motion::k16x8 && !field) m = Motion::kFrame;
    // Dual prime belongs to P pictures and predicts from both parities, which a field limited to
    // one select value cannot do. Keeping off the picture's border leaves room for its small
    // vectors, which are not checked against the edges.
    const bool dualPrimeAllowed = job_.type == 'P' && job_.onlySelect < 0 && Interior(column, row);
    if (m == Motion::kDualPrime && !dualPrimeAllowed) m = Motion::kField;
    return m;
  }

  void PredictedMacroblock(int column, int row) {
    const Motion motion = ChooseMotion(column, row);
    const bool coded = shape_.residual && count_ % 3 == 0;
    const int direction =
        job_.type == 'P' ? 1 : static_cast<int>(count_ % 3) + 1;  // 1 fwd 2 bwd 3 both
    // The motion, the residual and the B direction are all chosen from the same count, so it may
    // advance only after the three are settled. It runs on across slices and pictures.
    ++count_;
    if (job_.type == 'P') {
      out_.Put(coded ? "1" : "001");
    } else {
      static const char* const notCoded[] = {"0010", "010", "10"};
      static const char* const withPattern[] = {"0011", "011", "11"};
      out_.Put((coded ? withPattern : notCoded)[direction - 1]);
    }
    const bool field = job_.structure != kFrame;
    // Both tables are indexed by the enumerators of Motion and depend on their order. The 0
    // entries stand for kinds that ChooseMotion has already replaced.
    static const int kFieldTypes[] = {0, 1, 2, 3};  // frame, field, 16x8, dual prime
    static const int kFrameTypes[] = {2, 1, 0, 3};
    out_.Put((field ? kFieldTypes : kFrameTypes)[static_cast<int>(motion)], 2);
    if (coded && !field) out_.Put(random_() % 2, 1);  // dct_type
    for (int s = 0; s < 2; ++s) {
      // Bit 0 is forward and bit 1 backward, so a direction of 3 writes the forward vectors first,
      // as the syntax requires.
      if (direction & (1 << s)) MotionVectors(s, motion, column, row);
    }
    if (!coded) return;
    out_.Put("111");  // the four luminance blocks
    for (int k = 0; k < 4; ++k) {
      const int level = static_cast<int>(random_() % 4) + 1;
      // One coefficient of size 1 to 4 after a run of 0 to 5; no block is empty, as the pattern
      // above promises.
      Escape(static_cast<int>(random_() % 6), random_() % 2 ? level : -level);
      out_.Put("10");
    }
  }

  int Select() { return job_.onlySelect >= 0 ? job_.onlySelect : static_cast<int>(random_() % 2); }

  void MotionVectors(int s, Motion motion, int column, int row) {
    const int x = column * 16;
    const int fieldHeight = height_ / 2;
    switch (motion) {
      case Motion::kFrame:
        Vector1(0, s, PickVector(x, row * 16, 16, height_), false, nullptr);
        break;
      case Motion::kField:
        if (job_.structure == kFrame) {
          // The two vectors move the two fields of the macroblock, each 8 lines high, so position
          // and limit are in field lines: row * 8 within height_ / 2.
          for (int r = 0; r < 2; ++r) {
            out_.Put(Select(), 1);
            Vector1(r, s, PickVector(x, row * 8, 8, fieldHeight), true, nullptr);
          }
          // Both predictors have been set by vectors of their own, so the copy at the end must not
          // overwrite the second.
          return;
        }
        out_.Put(Select(), 1);
        Vector1(0, s, PickVector(x, row * 16, 16, fieldHeight), false, nullptr);
        break;
      case Motion::k16x8:
        for (int r = 0; r < 2; ++r) {
          out_.Put(Select(), 1);
          Vector1(r, s, PickVector(x, row * 16 + r * 8, 8, fieldHeight), false, nullptr);
        }
        return;
      case Motion::kDualPrime: {
        const Vector v{Small(), Small()};
        const int dmv[2] = {static_cast<int>(random_() % 3) - 1,
                            static_cast<int>(random_() % 3) - 1};
        // Dual prime sends no field select. In a frame picture its vector is in field units, so it
        // shares the halved vertical prediction of field vectors.
        Vector1(0, s, v, job_.structure == kFrame, dmv);
        break;
      }
    }
    // After a single vector a decoder sets the second predictor to the first; without this copy,
    // the next macroblock with two vectors would be coded against a stale value.
    pmv_[1][s][0] = pmv_[0][s][0];
    pmv_[1][s][1] = pmv_[0][s][1];
  }

  int Small() { return static_cast<int>(random_() % (2 * kDualPrimeRange + 1)) - kDualPrimeRange; }

  // Whether a block `size` samples long from `start`, moved by `v` half samples, stays
  // within `extent` samples, for luminance and for chrominance's halved vector.
  static bool Inside(int start, int size, int v, int extent) {
    // Compares in half samples the first and the last sample the block touches. At the right edge
    // even v = 1 fails, since interpolation would need a sample beyond the last.
    const auto fits = [](int s, int n, int half, int e) {
      return 2 * s + half >= 0 && 2 * (s + n - 1) + half <= 2 * (e - 1);
    };
    return fits(start, size, v, extent) && fits(start / 2, size / 2, v / 2, extent / 2);
  }

  Vector PickVector(int x, int y, int height, int referenceHeight) {
    const auto pick = [this] {
      return static_cast<int>(random_() % (2 * kVectorRange + 1)) - kVectorRange;
    };
    Vector v{pick(), pick()};
    // Each component falls back to 0 on its own, so a block at the left edge can still move
    // vertically.
    if (!Inside(x, 16, v.x, width_)) v.x = 0;
    if (!Inside(y, height, v.y, referenceHeight)) v.y = 0;
    return v;
  }

  // Codes one vector against its predictor; in frame pictures field vectors are kept
  // doubled vertically.
  void Vector1(int r, int s, Vector v, bool halvedVertical, const int* dmv) {
    const int f = 1 << (shape_.fCode - 1);
    const int values[2] = {v.x, v.y};
    for (int t = 0; t < 2; ++t) {
      int& stored = pmv_[r][s][t];
      const bool halve = t == 1 && halvedVertical;
      // The shift rounds down, as the standard's halving does. With -6 stored, a field component
      // of 5 gives 5 - (-3) = 8, and 10 is stored for the next.
      int delta = values[t] - (halve ? stored >> 1 : stored);
      // The coded range is -16f to 16f - 1, and a decoder wraps modulo 32f. With f = 1, going from
      // -10 to 10 gives 20, sent as -12; the decoder reaches -22 and adds 32. The wrap also keeps
      // MotionCode's index within 16.
      if (delta < -16 * f) delta += 32 * f;
      if (delta > 16 * f - 1) delta -= 32 * f;
      MotionCode(delta, f);
      if (dmv != nullptr) out_.Put(dmv[t] == 0 ? "0" : dmv[t] > 0 ? "10" : "11");
      stored = halve ? values[t] * 2 : values[t];
    }
  }

  void MotionCode(int delta, int f) {
    if (delta == 0) {
      out_.Put("1");
      return;
    }
    const int magnitude = std::abs(delta) - 1;
    // For f = 2 and delta -6 the magnitude is 5: code 5 / 2 + 1 = 3, sign 1, then the remainder 1
    // in one bit.
    out_.Put(kMotionCodes[magnitude / f + 1]);
    out_.Put(delta < 0 ? 1 : 0, 1);
    if (f > 1) out_.Put(magnitude % f, shape_.fCode - 1);
  }

  // Held by reference, like the shape, so both must outlive the writer.
  const std::vector<uint8_t>& source_;
  const int width_, height_;
  const StreamShape& shape_;
  BitWriter out_;
  // The fixed seed makes repeated runs give the same stream. Any added or removed draw shifts all
  // the choices after it.
  std::mt19937 random_{12345};
  PictureJob job_{};
  int dcPredictors_[3] = {};
  // Indexed by first or second vector, forward or backward, horizontal or vertical. Vertical
  // values are kept in frame units in frame pictures.
  int pmv_[2][2][2] = {};
  unsigned count_ = 0;
};

}  // namespace

std::vector<uint8_t> WriteFieldStream(const std::vector<uint8_t>& i420, int width, int height,
                                      int frames, const StreamShape& shape) {
  // SourceSample computes its offsets from the sizes alone, so i420 must hold width x height x 3 /
  // 2 bytes for each frame.
  return Writer(i420, width, height, shape).Write(frames);
}

}  // namespace kalem::testing
