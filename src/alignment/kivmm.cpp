// The alignment library interface on top of minimap2 (minimap2's default
// settings, SAM output with CIGAR), giving the same alignments as the
// minimap2 program run with "-a" on the same reference.

#include "alignment/kivmm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ksw2.h"
#include "minimap.h"
#include "mmpriv.h"

namespace {

const int indexThreads = 3;  // the minimap2 program's default

// What an index handle points to: the fixed header first.
struct KivmmIndex {
    KivmmIndexHeader header;
    mm_idx_t* index;
    mm_mapopt_t mapOptions;
    std::vector<KivmmSequence> sequences;
};
static_assert(offsetof(KivmmIndex, header) == 0, "the handle starts with its header");

char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// True when the file starts like a prebuilt minimap2 index. Such a file is
// not loaded: minimap2's reader does not check its sizes and would end the
// host process on a truncated or damaged one.
bool IsPrebuiltIndex(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char magic[4] = {};
    const bool isIndex = std::fread(magic, 1, 4, file) == 4 && std::memcmp(magic, "MMI\2", 4) == 0;
    std::fclose(file);
    return isIndex;
}

// ksw2 picks its SIMD variant on first use and keeps the choice in an
// unguarded static, which aligners on several threads would all write at
// once. One tiny alignment makes the choice before any index handle exists;
// every later aligner gets its handle from a load, so only reads it.
void SettleKswDispatch() {
    static const bool settled = [] {
        const uint8_t base = 0;
        const int8_t scores[25] = {2, -4, -4, -4, 0, -4, 2, -4, -4, 0, -4, -4, 2, -4, 0, -4, -4, -4, 2, 0, 0, 0, 0, 0, 0};
        ksw_extz_t result{};
        ksw_extz2_sse(nullptr, 1, &base, 1, &base, 5, scores, 4, 2, -1, -1, 0, 0, &result);
        std::free(result.cigar);
        return true;
    }();
    (void)settled;
}

}  // namespace

extern "C" {

void* kivmm_load_index(const char* reference) {
    // "-" would make minimap2 read the host's standard input.
    if (reference == nullptr || *reference == '\0' || std::strcmp(reference, "-") == 0) return nullptr;
    if (IsPrebuiltIndex(reference)) return nullptr;
    SettleKswDispatch();

    mm_idxopt_t indexOptions;
    mm_mapopt_t mapOptions;
    mm_set_opt(0, &indexOptions, &mapOptions);
    mapOptions.flag |= MM_F_OUT_SAM | MM_F_CIGAR;

    mm_idx_reader_t* reader = mm_idx_reader_open(reference, &indexOptions, nullptr);
    if (reader == nullptr) return nullptr;
    mm_idx_t* index = mm_idx_reader_read(reader, indexThreads);
    const bool onePart = index != nullptr && mm_idx_reader_eof(reader);
    mm_idx_reader_close(reader);
    if (index == nullptr || !onePart || index->n_seq == 0) {
        if (index != nullptr) mm_idx_destroy(index);
        return nullptr;
    }
    mm_mapopt_update(&mapOptions, index);

    KivmmIndex* handle = new (std::nothrow) KivmmIndex();
    if (handle == nullptr) {
        mm_idx_destroy(index);
        return nullptr;
    }
    handle->index = index;
    handle->mapOptions = mapOptions;
    handle->sequences.resize(index->n_seq);
    for (uint32_t i = 0; i < index->n_seq; ++i) {
        handle->sequences[i].name = index->seq[i].name;
        handle->sequences[i].length = index->seq[i].len;
    }
    handle->header.sequenceCount = index->n_seq;
    handle->header.sequences = handle->sequences.data();
    return handle;
}

char* kivmm_align(void* indexHandle, KivmmQuery query) {
    if (indexHandle == nullptr) return CopyText("ERROR:no index loaded");
    if (query.name == nullptr || query.sequence == nullptr || query.length < 0 ||
        std::strlen(query.sequence) != static_cast<size_t>(query.length))
        return CopyText("ERROR:malformed query record");
    const KivmmIndex* handle = static_cast<const KivmmIndex*>(indexHandle);

    mm_tbuf_t* buffer = mm_tbuf_init();
    if (buffer == nullptr) return CopyText("ERROR:out of memory");
    int regionCount = 0;
    mm_reg1_t* regions =
        mm_map(handle->index, query.length, query.sequence, &regionCount, buffer, &handle->mapOptions, query.name);

    // minimap2's SAM writer takes a read record; it only reads these fields.
    std::string name(query.name), sequence(query.sequence);
    mm_bseq1_t read{};
    read.l_seq = query.length;
    read.name = &name[0];
    read.seq = &sequence[0];

    kstring_t text = {0, 0, nullptr};
    std::string sam;
    const mm_reg1_t* const regionSets[1] = {regions};
    const int64_t flags = handle->mapOptions.flag;
    // The lines the minimap2 program writes for one read; the "rl" tag is
    // left out (-1): mm_map does not report the repeat length.
    if (regionCount > 0) {
        for (int j = 0; j < regionCount; ++j) {
            if ((flags & MM_F_NO_PRINT_2ND) && regions[j].id != regions[j].parent) continue;
            mm_write_sam3(&text, handle->index, &read, 0, j, 1, &regionCount, regionSets, nullptr, flags, -1);
            sam.append(text.s, text.l).push_back('\n');
        }
    } else {
        mm_write_sam3(&text, handle->index, &read, 0, -1, 1, &regionCount, regionSets, nullptr, flags, -1);
        sam.append(text.s, text.l).push_back('\n');
    }
    std::free(text.s);
    for (int j = 0; j < regionCount; ++j) std::free(regions[j].p);
    std::free(regions);
    mm_tbuf_destroy(buffer);
    return CopyText(sam);
}

void kivmm_unload_index(void* indexHandle) {
    if (indexHandle == nullptr) return;
    KivmmIndex* handle = static_cast<KivmmIndex*>(indexHandle);
    mm_idx_destroy(handle->index);
    delete handle;
}

char* kivmm_test() { return CopyText("Hello World."); }

}  // extern "C"
