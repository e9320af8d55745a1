/*
 * Checks a strided matrix view: its three product functions, in-place elementwise operations, 3x3
 * block writes, owning storage and sub-blocks. Padded keeps a matrix in a buffer wider than its
 * rows and fills the surplus columns with a sentinel, so code that ignores the stride reads or
 * overwrites that value. The product tests run tables of cases through one function pointer type.
 * A refused call must return false and leave the destination as it was, which is checked by
 * comparing contents afterwards.
 */
#include "foundation/MatrixView.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Differs from every expected result below, so an entry that still holds it was not written.
constexpr double Sentinel = 99.0;

/// A rows x columns matrix inside a buffer with two padding columns, so that the stride is exercised.
struct Padded
{
    // Must be declared before view: members are initialised in declaration order, and view is
    // built on this buffer's pointer.
    std::vector<double> storage;
    MatrixView view;

    // Every entry starts as the sentinel, padding included; values then overwrites the matrix
    // entries row by row. Without values the matrix itself stays at the sentinel, which is how an
    // untouched destination is recognised. More than rows x columns values would run past the last
    // row.
    Padded(int rows, int columns, std::vector<double> values = {})
        : storage(std::size_t(rows) * (columns + 2), Sentinel),
          view(storage.data(), rows, columns, columns + 2)
    {
        // With 3 columns, k = 4 gives row 1, column 1, which the stride of 5 places at storage
        // index 6.
        for (std::size_t k = 0; k < values.size(); ++k)
            view(int(k) / columns, int(k) % columns) = values[k];
    }

    /// Padding entries keep the sentinel.
    bool PaddingIntact() const
    {
        // In each row the padding runs from index columns up to stride - 1.
        for (int i = 0; i < view.rows; ++i)
            for (int j = view.columns; j < view.stride; ++j)
                if (storage[std::size_t(i) * view.stride + j] != Sentinel)
                    return false;
        return true;
    }

    // Copies the entries row by row without the padding, so that a result can be compared with a
    // compact list.
    std::vector<double> Values() const
    {
        std::vector<double> out;
        for (int i = 0; i < view.rows; ++i)
            for (int j = 0; j < view.columns; ++j)
                out.push_back(view(i, j));
        return out;
    }
};

using Product = bool (*)(MatrixView&, const MatrixView&, const MatrixView&, bool);
} // namespace

// All three products computing the same P = [[1,2,3],[4,5,6]] · [[7,8],[9,10],[11,12]] from operands
// laid out as each one expects, written as is and transposed.
TEST(MatrixViewTest, ProductsMatchHandComputedValues)
{
    // The first row is 1·7 + 2·9 + 3·11 = 58 and 1·8 + 2·10 + 3·12 = 64; the second is 28 + 45 +
    // 66 = 139 and 32 + 50 + 72 = 154.
    const std::vector<double> p = {58, 64, 139, 154};
    const std::vector<double> pTransposed = {58, 139, 64, 154};
    struct Case
    {
        const char* name;
        Product product;
        int aRows, aColumns;
        std::vector<double> a;
        int bRows, bColumns;
        std::vector<double> b;
    };
    // Where a function transposes an operand itself, the table stores that operand already
    // transposed. The 3x2 right factor therefore appears as the 2x3 rows 7 9 11 and 8 10 12, and
    // all three calls give the same result.
    const Case cases[] = {
        {"Multiply", Multiply, 2, 3, {1, 2, 3, 4, 5, 6}, 3, 2, {7, 8, 9, 10, 11, 12}},
        {"MultiplyABt", MultiplyABt, 2, 3, {1, 2, 3, 4, 5, 6}, 2, 3, {7, 9, 11, 8, 10, 12}},
        {"MultiplyAtBt", MultiplyAtBt, 3, 2, {1, 4, 2, 5, 3, 6}, 2, 3, {7, 9, 11, 8, 10, 12}},
    };
    for (const Case& c : cases)
    {
        Padded a(c.aRows, c.aColumns, c.a), b(c.bRows, c.bColumns, c.b);
        // The result is 2x2, so one destination shape fits both settings and only the places of 64
        // and 139 show whether the flag was obeyed.
        for (bool transposed : {false, true})
        {
            // A fresh destination for each run keeps values of the previous run from satisfying
            // the comparison.
            Padded d(2, 2);
            EXPECT_TRUE(c.product(d.view, a.view, b.view, transposed)) << c.name;
            EXPECT_EQ(d.Values(), transposed ? pTransposed : p) << c.name;
            EXPECT_TRUE(d.PaddingIntact()) << c.name;
        }
    }
}

TEST(MatrixViewTest, TransposedFlagExchangesTheDestinationShape)
{
    // Row (1, 2, 3) times a 3x2 matrix: a 1x2 result, written into a 2x1 column when transposed.
    Padded a(1, 3, {1, 2, 3}), b(3, 2, {1, 0, 0, 1, 2, 2});
    // The entries are 1·1 + 2·0 + 3·2 = 7 and 1·0 + 2·1 + 3·2 = 8. Read row by row, the 1x2 and
    // the 2x1 destination both list 7, 8.
    Padded row(1, 2), column(2, 1);
    EXPECT_TRUE(Multiply(row.view, a.view, b.view, false));
    EXPECT_EQ(row.Values(), (std::vector<double>{7, 8}));
    EXPECT_TRUE(Multiply(column.view, a.view, b.view, true));
    EXPECT_EQ(column.Values(), (std::vector<double>{7, 8}));
    EXPECT_TRUE(column.PaddingIntact());

    // The same shapes with the flags swapped do not fit.
    Padded rowUntouched(1, 2), columnUntouched(2, 1);
    EXPECT_FALSE(Multiply(rowUntouched.view, a.view, b.view, true));
    EXPECT_FALSE(Multiply(columnUntouched.view, a.view, b.view, false));
    EXPECT_EQ(rowUntouched.Values(), (std::vector<double>(2, Sentinel)));
    EXPECT_EQ(columnUntouched.Values(), (std::vector<double>(2, Sentinel)));
}

TEST(MatrixViewTest, MismatchedShapesLeaveTheDestinationUntouched)
{
    struct Case
    {
        Product product;
        int aRows, aColumns, bRows, bColumns, dRows, dColumns;
        bool transposed;
    };
    // A and B sizes are those of the stored operands, before any transposing by the function. In
    // the last case the stored 3x2 and 4x3 operands give a 2x4 product, so with the flag set the
    // destination would have to be 4x2.
    const Case cases[] = {
        {Multiply, 2, 3, 2, 2, 2, 2, false},     // inner sizes differ
        {Multiply, 2, 3, 3, 2, 2, 3, false},     // destination has the wrong shape
        {Multiply, 2, 3, 3, 4, 2, 4, true},      // fits only without the flag
        {MultiplyABt, 2, 3, 3, 2, 2, 3, false},  // B's columns must match A's
        {MultiplyABt, 2, 3, 4, 3, 4, 2, false},  // D must be A.rows x B.rows
        {MultiplyAtBt, 3, 2, 2, 2, 2, 2, false}, // A.rows must equal B.columns
        {MultiplyAtBt, 3, 2, 4, 3, 2, 4, true},  // fits only without the flag
    };
    for (const Case& c : cases)
    {
        Padded a(c.aRows, c.aColumns, std::vector<double>(std::size_t(c.aRows) * c.aColumns, 1.0));
        Padded b(c.bRows, c.bColumns, std::vector<double>(std::size_t(c.bRows) * c.bColumns, 2.0));
        Padded d(c.dRows, c.dColumns);
        // The whole buffer is compared, so a stray write into the padding would show as well as a
        // partial result.
        const std::vector<double> before = d.storage;
        EXPECT_FALSE(c.product(d.view, a.view, b.view, c.transposed));
        EXPECT_EQ(d.storage, before);
    }
}

TEST(MatrixViewTest, DestinationSharingOperandMemoryIsRefused)
{
    std::vector<double> storage = {1, 2, 3, 4};
    MatrixView a(storage.data(), 2, 2);
    MatrixView alias(storage.data(), 2, 2);
    // The destination is the operand's own memory, so writing the first entry would change values
    // still needed for later ones.
    EXPECT_FALSE(Multiply(alias, a, a));
    EXPECT_EQ(storage, (std::vector<double>{1, 2, 3, 4}));
    // Disjoint blocks of one buffer are fine.
    std::vector<double> big(8, 0.0);
    // In this 2x4 buffer the left block holds indices 0, 1, 4, 5 and the right one 2, 3, 6, 7.
    // Their address ranges overlap although no element is shared, so comparing only first and last
    // addresses would wrongly refuse the product.
    MatrixView whole(big.data(), 2, 4);
    MatrixView left = whole.Block(0, 0, 2, 2);
    MatrixView right = whole.Block(0, 2, 2, 2);
    left.Fill(1.0);
    // Each entry is 1·1 + 1·1 = 2.
    EXPECT_TRUE(Multiply(right, left, left)) << "side by side blocks interleave without sharing";
    EXPECT_EQ(big, (std::vector<double>{1, 1, 2, 2, 1, 1, 2, 2}));
    // Columns 1 and 2 of the buffer: column 1, at indices 1 and 5, also belongs to the left block.
    MatrixView overlapping = whole.Block(0, 1, 2, 2);
    EXPECT_FALSE(Multiply(overlapping, left, left));
    EXPECT_EQ(big, (std::vector<double>{1, 1, 2, 2, 1, 1, 2, 2}));
}

TEST(MatrixViewTest, ElementwiseOperationsRespectShapeAndStride)
{
    Padded a(2, 3, {1, 2, 3, 4, 5, 6}), b(2, 3, {6, 5, 4, 3, 2, 1}), wrong(3, 2, {1, 1, 1, 1, 1, 1});
    EXPECT_TRUE(a.view.Add(b.view));
    EXPECT_EQ(a.Values(), (std::vector<double>(6, 7.0)));
    EXPECT_TRUE(a.view.Subtract(b.view));
    EXPECT_EQ(a.Values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The 3x2 operand also has six entries, so only a comparison of rows and columns can refuse
    // it, not one of element counts.
    EXPECT_FALSE(a.view.Add(wrong.view));
    EXPECT_FALSE(a.view.Subtract(wrong.view));
    EXPECT_EQ(a.Values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_DOUBLE_EQ(a.view.MinElement(), 1.0);

    // The last entry of the last row is lowered, so a scan that stops early would miss it.
    a.view(1, 2) = -4.5;
    EXPECT_DOUBLE_EQ(a.view.MinElement(), -4.5);
    a.view.Fill(-2.0);
    EXPECT_EQ(a.Values(), (std::vector<double>(6, -2.0)));
    a.view.SetZero();
    EXPECT_EQ(a.Values(), (std::vector<double>(6, 0.0)));
    EXPECT_TRUE(a.PaddingIntact());

    // A view without entries has no minimum, and the agreed answer is 0.
    EXPECT_EQ(MatrixView().MinElement(), 0.0);
    std::vector<double> negative = {-5.0};
    // Here the pointer is valid but there are no rows, so the -5 behind it must not be read.
    EXPECT_EQ(MatrixView(negative.data(), 0, 1).MinElement(), 0.0);
}

TEST(MatrixViewTest, SetBlock3WritesOnlyTheBlockThatFits)
{
    Padded d(5, 6);
    d.view.SetZero();
    const Matrix3 r(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_TRUE(d.view.SetBlock3(1, 2, r));
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 6; ++j)
        {
            // A block placed at row 1, column 2 covers rows 1 to 3 and columns 2 to 4.
            const bool inside = i >= 1 && i < 4 && j >= 2 && j < 5;
            EXPECT_EQ(d.view(i, j), inside ? r.m[i - 1][j - 2] : 0.0) << i << " " << j;
        }
    const std::vector<double> before = d.storage;
    // Each position misses by one edge: starting at row 3 needs rows 3 to 5 of 5, and starting at
    // column 4 needs columns 4 to 6 of 6. The latter would still land inside the buffer, in the
    // padding, so only the storage comparison below would reveal it.
    for (auto [row, column] : {std::pair{3, 0}, {0, 4}, {-1, 0}, {0, -1}})
        EXPECT_FALSE(d.view.SetBlock3(row, column, r));
    EXPECT_EQ(d.storage, before);
}

TEST(MatrixViewTest, OwningStorageAndBlocks)
{
    MatrixView owned = MatrixView::Owning(3, 4);
    ASSERT_NE(owned.data, nullptr);
    EXPECT_EQ(owned.owns, 1);
    EXPECT_EQ(owned.stride, 4);
    EXPECT_EQ(owned.MinElement(), 0.0);
    owned.Fill(3.0);
    // A marker that the block, the moved view and the assigned view are each checked for.
    owned(2, 1) = -1.0;

    MatrixView block = owned.Block(1, 1, 2, 3);
    EXPECT_EQ(block.owns, 0);
    // A block keeps its parent's stride, because its rows still lie four entries apart.
    EXPECT_EQ(block.stride, 4);
    // Entry (1, 0) of a block starting at (1, 1) is entry (2, 1) of the parent.
    EXPECT_EQ(block(1, 0), -1.0);
    EXPECT_EQ(owned.Block(2, 2, 2, 2).data, nullptr) << "block past the last row";
    EXPECT_EQ(owned.Block(-1, 0, 1, 1).data, nullptr);

    MatrixView moved(std::move(owned));
    // Moving must empty the source and clear its ownership mark, so that just one view remains
    // responsible for the storage.
    EXPECT_EQ(owned.data, nullptr);
    EXPECT_EQ(owned.owns, 0);
    EXPECT_EQ(moved(2, 1), -1.0);
    MatrixView assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.owns, 1);
    EXPECT_EQ(assigned.MinElement(), -1.0);

    // The last pair asks for 2^20 · 2^20 = 2^40 entries, a count that does not fit a 32-bit int.
    for (auto [rows, columns] : {std::pair{-1, 3}, {3, 0}, {1 << 20, 1 << 20}})
    {
        const MatrixView bad = MatrixView::Owning(rows, columns);
        EXPECT_EQ(bad.data, nullptr);
        EXPECT_TRUE(bad.Empty());
        EXPECT_EQ(bad.owns, 0);
    }
}
