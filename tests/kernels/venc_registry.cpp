// The video encoder's kernel tables: one line per role.
#include "mpeg_video_encoder/input/input_kernels.h"
#include "mpeg_video_encoder/kernels/mc_kernels.h"
#include "mpeg_video_encoder/kernels/quant_kernels.h"
#include "mpeg_video_encoder/kernels/sad_kernels.h"
#include "mpeg_video_encoder/kernels/store_kernels.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"
#include "tests/kernels/checker.h"

namespace kcheck {

using venc::KernelChoice;

// Each entry ties a role name to a lambda that looks up one function pointer for a given choice.
// The choice goes to the encoder's tables unchanged, with no mapping to a level of their own.
// Names and array indexes are matched by hand here: if the order inside a table changes, entries
// of one type still compile but report under the wrong name.
void RegisterVideoEncoderKernels() {
  using venc::McKernelsFor;
  Add<venc::McLoadFn>("venc.mc.load_intra",
                      [](KernelChoice c) { return McKernelsFor(c).loadIntra; });
  // The error array is ordered F, V, H, B at indexes 0 to 3. All four share the type McOneFn, so
  // the compiler cannot catch a swapped index.
  Add<venc::McOneFn>("venc.mc.error_F", [](KernelChoice c) { return McKernelsFor(c).error[0]; });
  Add<venc::McOneFn>("venc.mc.error_V", [](KernelChoice c) { return McKernelsFor(c).error[1]; });
  Add<venc::McOneFn>("venc.mc.error_H", [](KernelChoice c) { return McKernelsFor(c).error[2]; });
  Add<venc::McOneFn>("venc.mc.error_B", [](KernelChoice c) { return McKernelsFor(c).error[3]; });
  // Same letter order and same function type as the error roles above, but from another array of
  // the table.
  Add<venc::McOneFn>("venc.mc.pred_error_F",
                     [](KernelChoice c) { return McKernelsFor(c).predictionAndError[0]; });
  Add<venc::McOneFn>("venc.mc.pred_error_V",
                     [](KernelChoice c) { return McKernelsFor(c).predictionAndError[1]; });
  Add<venc::McOneFn>("venc.mc.pred_error_H",
                     [](KernelChoice c) { return McKernelsFor(c).predictionAndError[2]; });
  Add<venc::McOneFn>("venc.mc.pred_error_B",
                     [](KernelChoice c) { return McKernelsFor(c).predictionAndError[3]; });
  // The ten entries are the unordered pairs of F, V, H and B, with equal letters allowed: 4 + 3 +
  // 2 + 1. The second letter never comes before the first in that order, so there is FV but no VF.
  Add<venc::McTwoFn>("venc.mc.two_FF", [](KernelChoice c) { return McKernelsFor(c).twoRef[0]; });
  Add<venc::McTwoFn>("venc.mc.two_FV", [](KernelChoice c) { return McKernelsFor(c).twoRef[1]; });
  Add<venc::McTwoFn>("venc.mc.two_FH", [](KernelChoice c) { return McKernelsFor(c).twoRef[2]; });
  Add<venc::McTwoFn>("venc.mc.two_FB", [](KernelChoice c) { return McKernelsFor(c).twoRef[3]; });
  // The rows of the triangle start at 0 for F, 4 for V, 7 for H and 9 for B, and the second letter
  // counts on from there. HB is one past HH, so 7 + 1 = 8.
  Add<venc::McTwoFn>("venc.mc.two_VV", [](KernelChoice c) { return McKernelsFor(c).twoRef[4]; });
  Add<venc::McTwoFn>("venc.mc.two_VH", [](KernelChoice c) { return McKernelsFor(c).twoRef[5]; });
  Add<venc::McTwoFn>("venc.mc.two_VB", [](KernelChoice c) { return McKernelsFor(c).twoRef[6]; });
  Add<venc::McTwoFn>("venc.mc.two_HH", [](KernelChoice c) { return McKernelsFor(c).twoRef[7]; });
  Add<venc::McTwoFn>("venc.mc.two_HB", [](KernelChoice c) { return McKernelsFor(c).twoRef[8]; });
  Add<venc::McTwoFn>("venc.mc.two_BB", [](KernelChoice c) { return McKernelsFor(c).twoRef[9]; });

  using venc::SadEntriesFor;
  // The four single-reference costs share SadFn and differ only by index: full, half row, half
  // column, then both.
  Add<venc::SadFn>("venc.sad.full", [](KernelChoice c) { return SadEntriesFor(c).cost[0]; });
  Add<venc::SadFn>("venc.sad.half_row", [](KernelChoice c) { return SadEntriesFor(c).cost[1]; });
  Add<venc::SadFn>("venc.sad.half_col", [](KernelChoice c) { return SadEntriesFor(c).cost[2]; });
  Add<venc::SadFn>("venc.sad.half_both", [](KernelChoice c) { return SadEntriesFor(c).cost[3]; });
  // The two-reference cost is a single pointer with its own type, SadBiFn, and not a fifth element
  // of cost.
  Add<venc::SadBiFn>("venc.sad.two_ref", [](KernelChoice c) { return SadEntriesFor(c).twoRef; });

  using venc::StoreKernelsFor;
  Add<venc::StoreFn>("venc.store.block", [](KernelChoice c) { return StoreKernelsFor(c).store; });
  // Shares StoreFn with the block role above, so both must keep the same parameters; addStore has
  // a type of its own.
  Add<venc::StoreFn>("venc.store.rows8",
                     [](KernelChoice c) { return StoreKernelsFor(c).storeRows8; });
  Add<venc::AddStoreFn>("venc.store.add",
                        [](KernelChoice c) { return StoreKernelsFor(c).addStore; });

  using venc::TransformKernelsFor;
  // The number in the name is not the index. The arrays hold the variants 4, 6, 7 and 8 at indexes
  // 0 to 3, with no 5, so fdct.6 is forward[1] and fdct.8 is forward[3].
  Add<venc::FdctFn>("venc.fdct.4",
                    [](KernelChoice c) { return TransformKernelsFor(c).forward[0]; });
  Add<venc::FdctFn>("venc.fdct.6",
                    [](KernelChoice c) { return TransformKernelsFor(c).forward[1]; });
  Add<venc::FdctFn>("venc.fdct.7",
                    [](KernelChoice c) { return TransformKernelsFor(c).forward[2]; });
  Add<venc::FdctFn>("venc.fdct.8",
                    [](KernelChoice c) { return TransformKernelsFor(c).forward[3]; });
  // The pair forms follow the same order of 4, 6, 7, 8 but have their own type, so a pair entry
  // cannot be mixed up with a single one without a compile error.
  Add<venc::FdctPairFn>("venc.fdct_pair.4",
                        [](KernelChoice c) { return TransformKernelsFor(c).forwardPairs[0]; });
  Add<venc::FdctPairFn>("venc.fdct_pair.6",
                        [](KernelChoice c) { return TransformKernelsFor(c).forwardPairs[1]; });
  Add<venc::FdctPairFn>("venc.fdct_pair.7",
                        [](KernelChoice c) { return TransformKernelsFor(c).forwardPairs[2]; });
  Add<venc::FdctPairFn>("venc.fdct_pair.8",
                        [](KernelChoice c) { return TransformKernelsFor(c).forwardPairs[3]; });
  // The inverse arrays repeat that order, which keeps one suffix on one index in all four arrays.
  Add<venc::IdctFn>("venc.idct.4",
                    [](KernelChoice c) { return TransformKernelsFor(c).inverse[0]; });
  Add<venc::IdctFn>("venc.idct.6",
                    [](KernelChoice c) { return TransformKernelsFor(c).inverse[1]; });
  Add<venc::IdctFn>("venc.idct.7",
                    [](KernelChoice c) { return TransformKernelsFor(c).inverse[2]; });
  Add<venc::IdctFn>("venc.idct.8",
                    [](KernelChoice c) { return TransformKernelsFor(c).inverse[3]; });
  // A new variant needs an entry in each of the four groups, or its missing forms go untested.
  Add<venc::IdctPairFn>("venc.idct_pair.4",
                        [](KernelChoice c) { return TransformKernelsFor(c).inversePairs[0]; });
  Add<venc::IdctPairFn>("venc.idct_pair.6",
                        [](KernelChoice c) { return TransformKernelsFor(c).inversePairs[1]; });
  Add<venc::IdctPairFn>("venc.idct_pair.7",
                        [](KernelChoice c) { return TransformKernelsFor(c).inversePairs[2]; });
  Add<venc::IdctPairFn>("venc.idct_pair.8",
                        [](KernelChoice c) { return TransformKernelsFor(c).inversePairs[3]; });

  // The reorder, scan and quantise roles are all taken with the flag set to true, so the tables
  // for false are reached only by the two MPEG-1 dequantise roles below.
  Add<venc::ReorderFn>("venc.quant.reorder",
                       [](KernelChoice c) { return venc::QuantKernelsFor(c, true).reorder; });
  Add<venc::ReorderFn>("venc.quant.reorder_transposed", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).reorderTransposed;
  });
  // Intra and non-intra scanning share ScanQuantFn, so only the member name tells them apart.
  Add<venc::ScanQuantFn>("venc.quant.scan_intra", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).scanQuantiseIntra;
  });
  Add<venc::ScanQuantFn>("venc.quant.scan_non_intra", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).scanQuantiseNonIntra;
  });
  // Plain quantising has the separate type QuantFn, again shared by its intra and non-intra forms.
  Add<venc::QuantFn>("venc.quant.intra",
                     [](KernelChoice c) { return venc::QuantKernelsFor(c, true).quantiseIntra; });
  Add<venc::QuantFn>("venc.quant.non_intra", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).quantiseNonIntra;
  });
  // The flag is the only difference between the MPEG-1 and MPEG-2 entries: false here, true for
  // the two that follow. Both tables offer the same members, so a wrong flag would compile and
  // test one form twice under two names.
  Add<venc::DequantFn>("venc.dequant.intra_mpeg1", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, false).dequantiseIntra;
  });
  Add<venc::DequantFn>("venc.dequant.non_intra_mpeg1", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, false).dequantiseNonIntra;
  });
  // The same member as the intra MPEG-1 role, read from the table for true.
  Add<venc::DequantFn>("venc.dequant.intra_mpeg2", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).dequantiseIntra;
  });
  Add<venc::DequantFn>("venc.dequant.non_intra_mpeg2", [](KernelChoice c) {
    return venc::QuantKernelsFor(c, true).dequantiseNonIntra;
  });

  using venc::InputKernelsFor;
  Add<venc::UnpackRowFn>("venc.input.unpack",
                         [](KernelChoice c) { return InputKernelsFor(c).unpack; });
  // Average and weighted share RowPairFn and so must accept the same arguments. The other input
  // roles each have a type to themselves.
  Add<venc::RowPairFn>("venc.input.average",
                       [](KernelChoice c) { return InputKernelsFor(c).average; });
  Add<venc::RowPairFn>("venc.input.weighted",
                       [](KernelChoice c) { return InputKernelsFor(c).weighted; });
  Add<venc::PreFilterFn>("venc.input.pre_filter",
                         [](KernelChoice c) { return InputKernelsFor(c).preFilter; });
  Add<venc::BlockMeansFn>("venc.input.means",
                          [](KernelChoice c) { return InputKernelsFor(c).means; });
  Add<venc::BlockActivitiesFn>("venc.input.activities",
                               [](KernelChoice c) { return InputKernelsFor(c).activities; });
}

}  // namespace kcheck
