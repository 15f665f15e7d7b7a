/*
 * Tests the strided views VecView and MatView, Shallow::resize and the aligned Allocator, mostly
 * through their refusals. Views are laid over local vectors or arrays that stay alive for the
 * whole test. Each error is compared as exact text through ErrorOf, so any change to a view's
 * message must be mirrored here. Slices and submatrices are checked by the elements they yield,
 * which the iota data makes easy to read, and by their strides and pointer positions. Several rows
 * feed sizes and strides whose products pass 32 or 64 bits, to pin down that they are refused and
 * not wrapped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <sstream>
#include <vector>

#include "common/allocator.h"
#include "common/mat_view.h"
#include "common/storage.h"
#include "common/vec_view.h"
#include "error_of.h"

using Common::MatView;
using Common::VecView;

namespace {

// Returns 0..n-1, so each element's value equals its offset and a view's elements show exactly
// which positions it walks.
std::vector<int> iota(int n) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Copies through begin/end in view order, so expectations compare plain vectors and also exercise
// the iterators.
std::vector<int> elems(const VecView<int>& v) { return std::vector<int>(v.begin(), v.end()); }

}  // namespace

TEST(VecView, ViewChecksAndEmptyForms) {
    VecView<int> v;
    std::vector<int> empty;
    // Capacity without elements: the view of an empty vector is expected to take the normal empty
    // form (null data, size 0, stride 1) whatever storage the vector holds.
    empty.reserve(4);
    v.view(empty);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.stride, 1);

    // Null with size zero is accepted and keeps the stride it was given, unlike the empty-vector
    // form.
    v.view(nullptr, 0, 7);
    EXPECT_EQ(v.stride, 7);

    int x[3] = {1, 2, 3};
    const std::string sizeText = "Size must be >= 0, and stride cannot be zero.";
    // Zero stride and negative size share one message; null data with a positive size has its own.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { v.view(x, 3, 0); }), sizeText);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { v.view(x, -1, 1); }), sizeText);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { v.view(nullptr, 2, 1); }), "Cannot view nullptr with size > 0");
    // A failed call leaves the view as it was.
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.stride, 7);
}

TEST(VecView, SliceBoundsTable) {
    const std::vector<int> ten = iota(10), nine = iota(9);
    VecView<int> v10, v9;
    v10.view(ten);
    v9.view(nine);
    // slice(start, length, step): start 0, five elements, step 2 gives offsets 0..8 of the ten.
    EXPECT_EQ(elems(v10.slice(0, 5, 2)), (std::vector<int>{0, 2, 4, 6, 8}));
    // Start may equal the size only when nothing is taken.
    EXPECT_EQ(v10.slice(10, 0, 1).size, 0);
    // Start 9, ten elements, step -1 runs down to offset 0; the new stride is the parent stride
    // times the step.
    VecView<int> rev = v10.slice(9, 10, -1);
    EXPECT_EQ(rev.stride, -1);
    EXPECT_EQ(elems(rev), (std::vector<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // A positive step on a reversed view walks backwards through memory.
    EXPECT_EQ(elems(rev.slice(1, 3, 3)), (std::vector<int>{8, 5, 2}));

    // Each row holds the view, the slice arguments and the exact message. The overflow rows wrap
    // to small values in 32 bits: 1 + 2^30 * 4 = 2^32 + 1 wraps to 1, and 9 - (2^30 + 2) * 4 = 1 -
    // 2^32 also wraps to 1, both of which would look in range.
    struct Case {
        const VecView<int>* v;
        int start, length, step;
        const char* text;
    } cases[] = {
        {&v9, 0, 5, 2, "Slice out of bounds."},  // end point is one step past the last element
        {&v10, 10, 0, -1, "Slice out of bounds."},
        {&v10, 0, 2, -1, "Slice out of bounds."},
        {&v10, 5, 6, 1, "Slice out of bounds."},
        {&v10, -3, 1, 1, "Slice cannot have negative start value -3."},
        {&v10, 0, -2, 1, "Slice length cannot have negative value -2."},
        {&v10, 0, 1, 0, "Slice cannot have zero stride."},
        // Products that overflow 32 bits must not wrap into range.
        {&v10, 1, 1 << 30, 4, "Slice out of bounds."},
        {&v10, 9, (1 << 30) + 2, -4, "Slice out of bounds."},
    };
    // The streamed arguments label whichever row fails.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { c.v->slice(c.start, c.length, c.step); }), c.text)
            << c.start << "," << c.length << "," << c.step;
}

// Stride 2^20 times step -2^12 is -2^32, which is 0 in 32 bits; the refusal carries the
// view-construction message, not a slice message.
TEST(VecView, StrideProductBeyond32BitsIsRefused) {
    int x[2] = {0, 0};
    VecView<int> v;
    v.view(x, 1, 1 << 20);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { v.slice(0, 1, -(1 << 12)); }),
              "Size must be >= 0, and stride cannot be zero.");
}

TEST(VecView, WriteToAndIteratorsFollowViewOrder) {
    const std::vector<float> src{1, 2, 3};
    VecView<float> v;
    v.view(src);
    std::vector<float> out{9, 9, 9, 9};
    // out starts with four elements and is expected to hold exactly the view's three afterwards,
    // in view order: offsets 2, 1, 0 give 3, 2, 1.
    v.slice(2, 3, -1).write_to(out);
    EXPECT_EQ(out, (std::vector<float>{3, 2, 1}));
    // A default view empties the target.
    VecView<float>().write_to(out);
    EXPECT_TRUE(out.empty());

    std::vector<float> dst{0};
    VecView<float> r = v.slice(2, 3, -1);
    dst.insert(dst.end(), r.begin(), r.end());
    EXPECT_EQ(dst, (std::vector<float>{0, 3, 2, 1}));
    // end minus begin must equal the size even for a negative stride.
    EXPECT_EQ(r.end() - r.begin(), 3);
}

TEST(MatView, ViewRowColumn) {
    const std::vector<int> m = iota(12);
    MatView<int> a;
    // Without explicit strides the layout is row-major: row stride is the column count 4 and
    // column stride is 1.
    a.view(m.data(), 3, 4);
    EXPECT_EQ(a.rowStride, 4);
    EXPECT_EQ(elems(a.row(1)), (std::vector<int>{4, 5, 6, 7}));
    // Column 2 is a vector view of three elements, one per row, stepping by the row stride.
    VecView<int> c = a.column(2);
    EXPECT_EQ(c.size, 3);
    EXPECT_EQ(c.stride, 4);
    EXPECT_EQ(elems(c), (std::vector<int>{2, 6, 10}));
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.row(3); }), "row index out of bounds.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.row(-1); }), "row index out of bounds.");
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.column(4); }), "column index out of bounds.");

    MatView<int> b;
    // With zero columns the row stride is expected to fall back to 1, keeping both strides
    // nonzero.
    b.view(m.data(), 2, 0);
    EXPECT_EQ(b.rowStride, 1);
    EXPECT_EQ(b.colStride, 1);
    // The message lists lengths then strides; with 3 columns the default row stride is 3.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { b.view(m.data(), -1, 3); }),
              "Lengths (-1,3) must be >= 0, and strides (3,1) cannot be zero.");

    MatView<int> nul;
    // A null matrix view with rows and columns is accepted; the null check fires only when a row
    // view is taken.
    nul.view(nullptr, 2, 3);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { nul.row(0); }), "Cannot view nullptr with size > 0");
}

TEST(MatView, Submatrix) {
    const std::vector<float> m(12, 0.0f);
    MatView<float> a;
    a.view(m.data(), 3, 4);
    MatView<float> whole = a.submatrix(0, 0, 3, 4, 1, 1);
    EXPECT_EQ(whole.data, a.data);
    EXPECT_NO_THROW(a.submatrix(1, 1, 2, 3, 1, 1));
    // Steps multiply the parent strides (4*2 and 1*2), so element (1,1) sits at 1*8 + 1*2 = 10.
    MatView<float> s = a.submatrix(0, 0, 2, 2, 2, 2);
    EXPECT_EQ(s.rowStride, 8);
    EXPECT_EQ(s.colStride, 2);
    EXPECT_EQ(&s(1, 1), &m[10]);
    // Past the last column but inside the next row: accepted (memory check).
    EXPECT_NO_THROW(a.submatrix(0, 4, 2, 1, 1, 1));

    // The full range is the parent's first to last element, offsets 0 and 11; a 3x3 block at (1,1)
    // starts at 1*4 + 1 = 5 and its last element is at 5 + 2*4 + 2 = 15, past 11.
    std::ostringstream want;
    want << "MatView submatrix cannot access wider memory than parent matrix: full range is "
         << static_cast<const void*>(&m[0]) << ".." << static_cast<const void*>(&m[11]) << ", sub-range is "
         << static_cast<const void*>(&m[5]) << ".." << static_cast<const void*>(m.data() + 15) << ".";
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.submatrix(1, 1, 3, 3, 1, 1); }), want.str());
    // A zero step gives a zero stride, refused with the view message that lists lengths and
    // strides.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.submatrix(0, 0, 1, 1, 0, 1); }),
              "Lengths (1,1) must be >= 0, and strides (0,1) cannot be zero.");
    // A negative size has a message of its own.
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { a.submatrix(0, 0, -1, 1, 1, 1); }),
              "MatView submatrix size cannot be negative.");

    // Offsets far beyond 64 bits are refused, not overflowed.
    MatView<float> wide;
    // With both strides at INT32_MAX, offsets of INT32_MAX rows and columns plus a block of that
    // extent sum past what 64 bits hold.
    wide.view(m.data(), 1, 1, INT32_MAX, INT32_MAX);
    const std::string wider =
        ErrorOf<std::runtime_error>([&] { wide.submatrix(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 1, 1); });
    // Only the message prefix is compared; the printed addresses are not pinned down.
    EXPECT_EQ(wider.rfind("MatView submatrix cannot access wider memory than parent matrix: full range is ", 0), 0u);
}

TEST(ShallowResize, ShrinksInViewOrder) {
    const std::vector<int> ten = iota(10);
    VecView<int> v;
    v.view(ten);
    VecView<int> rev = v.slice(9, 10, -1);
    // Resizing to the current size changes nothing.
    Shallow::resize(rev, 10);
    EXPECT_EQ(rev.size, 10);
    Shallow::resize(rev, 4);
    // Shrinking keeps the first elements in view order, those next to start index 9, not the
    // lowest addresses.
    EXPECT_EQ(elems(rev), (std::vector<int>{9, 8, 7, 6}));
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Shallow::resize(rev, 5); }), "Cannot enlarge VecView");
    // The failed enlargement leaves the size at 4.
    EXPECT_EQ(rev.size, 4);
    Shallow::resize(rev, 0);
    // Resizing to zero returns the view to the empty form, as a view of an empty vector has.
    EXPECT_EQ(rev.data, nullptr);
    EXPECT_EQ(rev.stride, 1);
}

TEST(Allocator, RoundsAndAligns) {
    using A32 = Common::Allocator<float, 32>;
    // Even one element is returned 32-byte aligned, and the block is released with free.
    void* p = A32::raw_alloc(1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    free(p);
    // A request for zero elements yields null.
    EXPECT_EQ(A32().allocate(0), nullptr);
    std::vector<float, Common::Allocator<float, 64>> v(33, 1.0f);
    // 33 floats are 132 bytes, not a multiple of 64, yet the start is still 64-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
    // Sizes that would wrap when rounded or multiplied are refused.
    EXPECT_THROW(A32::raw_alloc(SIZE_MAX - 3), std::bad_alloc);
    // SIZE_MAX / 2 floats need about twice SIZE_MAX bytes.
    EXPECT_THROW(A32().allocate(SIZE_MAX / 2), std::bad_alloc);
}
