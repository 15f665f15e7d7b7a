/*
 * Splits a rough template/complement event alignment into consecutive pieces and hands each out as
 * a chunk with its events sliced and its pairs made chunk-relative; the iterator returns each
 * decoded chunk to the chunker before asking for the next, so results arrive in chunk order.
 */
#include "twod/chunker_2d.h"

#include <stdexcept>

namespace Basecall2D {

Chunker2D::Chunker2D(const Common::EventData<Shallow>& templateEvents, const Common::EventData<Shallow>& complementEvents,
                     Pairs&& roughAlignment, BasecallCommon::QScoreAdjuster adjuster, int chunkSize, int overlap_,
                     int /*k: each chunk takes it from its posterior width*/, bool homopolymerCorrect)
    : template_events(templateEvents), complement_events(complementEvents), qscore_adjuster(adjuster),
      overlap(overlap_), homopolymer_correct(homopolymerCorrect) {
    if (overlap <= 0) throw std::runtime_error("Chunker2D needs overlap > 0.");
    // A chunk needs a first and a last pair; with a size of 1 pieces come out empty.
    if (chunkSize < 2) throw std::runtime_error("Chunker2D needs a chunk size of at least 2.");
    const Pairs rough = std::move(roughAlignment);
    const int n = int(rough.size());
    if (n == 0) return;
    // Example: 250 pairs with a chunk size of 100 give 3 chunks; a step of 83.33 cuts at 83 and
    // 166, and the last chunk takes 166 to 250.
    num_chunks = int(float(n) / float(chunkSize)) + 1;
    const float step = float(n) / float(num_chunks);
    int begin = 0;
    for (int i = 0; i < num_chunks; ++i) {
        const int end = i == num_chunks - 1 ? n : int(float(i + 1) * step);
        chunk_alignments.emplace_back(rough.begin() + begin, rough.begin() + end);
        begin = end;
    }
}

namespace {
Common::EventData<Shallow> sliceEvents(const Common::EventData<Shallow>& e, int first, int count) {
    Common::EventData<Shallow> out;
    out.mean = e.mean.slice(first, count, 1);
    out.stdv = e.stdv.slice(first, count, 1);
    out.start = e.start.slice(first, count, 1);
    out.length = e.length.slice(first, count, 1);
    return out;
}
}  // namespace

Chunk2D Chunker2D::GetChunk(int i) const {
    Chunk2D chunk;
    chunk.index = i;
    // Past the last chunk, the chunk carries only its index, with an empty alignment and no
    // events.
    if (i >= num_chunks) return chunk;
    chunk.alignment = chunk_alignments[size_t(i)];
    // The first and last pairs bound each strand's event slice, and the first pair becomes the
    // chunk's zero.
    const auto first = chunk.alignment.front(), last = chunk.alignment.back();
    chunk.template_start = first.first;
    chunk.complement_start = first.second;
    chunk.template_events = sliceEvents(template_events, first.first, last.first - first.first + 1);
    chunk.complement_events = sliceEvents(complement_events, first.second, last.second - first.second + 1);
    for (auto& p : chunk.alignment) p = {p.first - first.first, p.second - first.second};
    return chunk;
}

Chunker2DIter& Chunker2DIter::operator++() {
    // Results must go back before NextChunk, since receiving them advances the current chunk and
    // re-anchors the next piece.
    chunker->Receive2DResults(chunk);
    chunk = chunker->NextChunk();
    index = chunk.index;
    return *this;
}

}  // namespace Basecall2D
