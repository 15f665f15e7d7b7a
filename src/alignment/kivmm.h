#pragma once
// The in-memory alignment library interface: load a reference index once,
// align reads against it from any number of threads, unload it. The records
// that cross it have fixed byte layouts; the back end reads the index handle
// only through KivmmIndexHeader and KivmmSequence.

#include <cstddef>
#include <cstdint>

extern "C" {

/// One read handed to kivmm_align (by value, 32 bytes).
struct KivmmQuery {
    int32_t length;        // number of bases
    int32_t reserved;      // unspecified
    const char* name;      // NUL-terminated
    const char* sequence;  // NUL-terminated; length bases
    uint64_t zero;         // always 0
};

/// One reference sequence of an index.
struct KivmmSequence {
    const char* name;  // NUL-terminated
    uint64_t reserved;
    uint32_t length;
    uint32_t reserved2;
};

/// The start of what an index handle points to.
struct KivmmIndexHeader {
    uint64_t reserved[2];
    uint32_t sequenceCount;
    uint32_t reserved2;
    const KivmmSequence* sequences;  // sequenceCount records
};

/// Builds the index of a FASTA/FASTQ reference file (optionally gzipped);
/// null when the file cannot be read, holds no sequence, is a prebuilt index
/// or needs more than one index part.
void* kivmm_load_index(const char* reference);

/// SAM alignment lines for the query (no header), or a text starting with
/// "ERROR:"; allocated with malloc, released by the caller with free.
char* kivmm_align(void* index, KivmmQuery query);

void kivmm_unload_index(void* index);

/// A malloc'ed "Hello World." for checking that the library links.
char* kivmm_test();
}

static_assert(sizeof(KivmmQuery) == 32, "query record is 32 bytes");
static_assert(offsetof(KivmmQuery, length) == 0, "query length at byte 0");
static_assert(offsetof(KivmmQuery, name) == 8, "query name at byte 8");
static_assert(offsetof(KivmmQuery, sequence) == 16, "query bases at byte 16");
static_assert(offsetof(KivmmQuery, zero) == 24, "query zero field at byte 24");
static_assert(offsetof(KivmmSequence, name) == 0, "sequence name at byte 0");
static_assert(offsetof(KivmmSequence, length) == 16, "sequence length at byte 16");
static_assert(offsetof(KivmmIndexHeader, sequenceCount) == 16, "sequence count at byte 16");
static_assert(offsetof(KivmmIndexHeader, sequences) == 24, "sequence records at byte 24");
