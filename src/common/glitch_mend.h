#pragma once
// Which samples the detectors and the raw-signal network take as they are. A
// glitch, one sample far outside the current around it, would move the level
// of the event holding it (enough to hide where a stall ends or a hairpin's
// low stretch), and one of 1e20 (its square 1e40) would leave the running
// sums no digit of the samples after it. Distances are counted in the
// chunk's own spread, so a signal in any unit is taken alike:
// - a lone glitch lies more than kGlitchSpreads spreads from the chunk's
//   centre and, on the same side, from each neighbour, and neither neighbour
//   does so (two that do are a burst); it is taken at the value of the
//   sample before it (after it at the chunk's start), so its event keeps
//   its level (a boundary beside it can move by a sample or two, as the
//   sample before stands in for its own value). The chunk's first and last
//   samples are judged by their one neighbour: a level change there is
//   taken as a glitch too (one sample of the new level held back changed no
//   call measured), whereas a glitch taken in makes an event of its own on
//   the chunk's edge, which can mislead the caller's fit of the whole read;
// - any other sample farther than kBoundSpreads spreads from the centre (one
//   of a burst) is taken at that distance, so that it cannot swamp the sums.
// Clean reads hold no glitch: on simulated reads, stall and hairpin
// included, a sample lies at most 5 spreads from the centre and at most 0.4
// spreads beyond both its neighbours on one side. A chunk whose samples all
// lie within kGlitchSpreads spreads of each other is taken as it is without
// a look at its samples.

#include <cstddef>
#include <vector>

namespace Common {

/// Spreads from the centre (and from each neighbour) beyond which a sample
/// is a lone glitch.
constexpr double kGlitchSpreads = 8.0;
/// Spreads from the centre at which any other sample is bounded.
constexpr double kBoundSpreads = 4096.0;
/// Samples, spaced evenly over a chunk, whose median is its centre and
/// whose interquartile range is its spread: one glitch among them moves
/// either by at most one rank. NaN samples are left out. Where that range is
/// 0 (half of them or more one value, such as a stretch of zeros), the
/// spread is the centre's magnitude or, where wider, the spread of the
/// chunk's samples other than that value, taken alike from as many of them
/// (when there are 5 or more, so that one glitch cannot set it).
constexpr size_t kSpreadSamples = 64;

/// Fills `mended` with the n samples at x as the detectors take them and
/// returns the index of the first one that differs, or returns n, leaving
/// `mended` as it was, when none needs mending (always for a chunk of one
/// value, NaN aside). low and high are the least and the greatest sample,
/// NaN aside. A NaN is taken as it is, and makes neither neighbour a glitch.
size_t mend_glitches(const float* x, size_t n, float low, float high, std::vector<float>& mended);
/// The same, finding the least and the greatest sample itself.
size_t mend_glitches(const float* x, size_t n, std::vector<float>& mended);

}  // namespace Common
