/*
 * Implements a strided view over doubles that may or may not own its buffer, together with
 * element-wise arithmetic and three matrix products. Element access runs through data, stride and
 * the row and column counts, so a block of a larger matrix works wherever a whole one does. Each
 * product first checks the shapes, then that the destination shares no element with an operand,
 * and only then lets the common loop write, so a refused call leaves the destination as it was.
 * Ownership travels with moves, and the owns flag decides whether the destructor frees the buffer.
 */
#include "foundation/MatrixView.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace
{
// Owned matrices are solver sized; a bigger request is a bad size, not a matrix.
constexpr std::int64_t MaxOwnedElements = std::int64_t(1) << 28;

/// First and one-past-last element a view touches.
std::pair<const double*, const double*> Extent(const MatrixView& v)
{
    // The null pair tells Overlap that this view touches no memory.
    if (v.Empty() || !v.data)
        return {nullptr, nullptr};
    // The end stops at the last row's final column, not at a full stride: 3 rows of 2 columns with
    // stride 5 end at 2 * 5 + 2 = 12.
    return {v.data, v.data + std::int64_t(v.rows - 1) * v.stride + v.columns};
}

/// True when the two views share an element. Blocks of one buffer side by side interleave row by
/// row without sharing, so a row-by-row test follows when the overall extents meet.
bool Overlap(const MatrixView& a, const MatrixView& b)
{
    const auto [a0, a1] = Extent(a);
    const auto [b0, b1] = Extent(b);
    if (!a0 || !b0 || !(a0 < b1 && b0 < a1))
        return false;
    // Two 2x2 blocks side by side in a buffer of stride 4 span elements 0-5 and 2-7, so their
    // extents meet, yet their rows 0-1, 4-5 and 2-3, 6-7 share nothing.
    for (int i = 0; i < a.rows; ++i)
    {
        const double* rowA = a.data + std::int64_t(i) * a.stride;
        for (int k = 0; k < b.rows; ++k)
        {
            const double* rowB = b.data + std::int64_t(k) * b.stride;
            if (rowA < rowB + b.columns && rowB < rowA + a.columns)
                return true;
        }
    }
    return false;
}

/// D's shape as seen by the product, rows and columns exchanged when the result is written transposed.
bool DestinationFits(const MatrixView& d, int rows, int columns, bool transposed)
{
    const int dRows = transposed ? d.columns : d.rows;
    const int dColumns = transposed ? d.rows : d.columns;
    return dRows == rows && dColumns == columns;
}

// The products read their operands while writing D, so a shared element would feed finished
// results back into later sums. An empty D passes even with null data because nothing is written.
bool Writable(const MatrixView& d, const MatrixView& a, const MatrixView& b)
{
    if (d.Empty())
        return true;
    return d.data && !Overlap(d, a) && !Overlap(d, b);
}

/// Shared loop of the three products: element(i, j) gives Σk of the product for result entry (i, j).
template <typename Element> void Store(MatrixView& d, int rows, int columns, bool transposed, Element element)
{
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
        {
            const double value = element(i, j);
            if (transposed)
                d(j, i) = value;
            else
                d(i, j) = value;
        }
}
} // namespace

MatrixView::MatrixView(double* data_, int rows_, int columns_, int stride_)
    : data(data_), rows(rows_), columns(columns_), stride(stride_)
{
}

MatrixView::~MatrixView()
{
    // Views from the constructors and Block keep owns at 0 and leave the memory to its holder.
    if (owns)
        delete[] data;
}

MatrixView::MatrixView(MatrixView&& other) noexcept
    : data(other.data), rows(other.rows), columns(other.columns), stride(other.stride), owns(other.owns)
{
    // The source becomes an empty non-owning view, so its destructor cannot free the buffer a
    // second time.
    other.data = nullptr;
    other.rows = other.columns = other.stride = 0;
    other.owns = 0;
}

MatrixView& MatrixView::operator=(MatrixView&& other) noexcept
{
    // Moving a view onto itself would otherwise free the buffer and then lose it.
    if (this != &other)
    {
        if (owns)
            delete[] data;
        data = other.data;
        rows = other.rows;
        columns = other.columns;
        stride = other.stride;
        owns = other.owns;
        other.data = nullptr;
        other.rows = other.columns = other.stride = 0;
        other.owns = 0;
    }
    return *this;
}

MatrixView MatrixView::Owning(int rows_, int columns_)
{
    MatrixView v;
    if (rows_ <= 0 || columns_ <= 0)
        return v;
    // Widened before multiplying: 65536 x 65536 is 2^32, which a 32-bit int cannot hold, so the
    // limit test would see a wrong count.
    const std::int64_t count = std::int64_t(rows_) * columns_;
    if (count > MaxOwnedElements)
        return v;
    double* storage = new (std::nothrow) double[count]();
    if (!storage)
        return v;
    v.data = storage;
    v.rows = rows_;
    v.columns = columns_;
    v.stride = columns_;
    v.owns = 1;
    return v;
}

MatrixView MatrixView::Block(int row, int column, int blockRows, int blockColumns) const
{
    if (row < 0 || column < 0 || blockRows < 0 || blockColumns < 0 || row + blockRows > rows ||
        column + blockColumns > columns || !data)
        return MatrixView();
    // The parent's stride is kept so that rows still line up: with stride 5, block (1, 2) starts
    // at element 7. The block must not be used after the parent's buffer is freed.
    return MatrixView(data + std::int64_t(row) * stride + column, blockRows, blockColumns, stride);
}

bool MatrixView::Add(const MatrixView& other)
{
    // Strides may differ, since elements are paired by row and column rather than by memory
    // position.
    if (!SameShape(other))
        return false;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            (*this)(i, j) += other(i, j);
    return true;
}

bool MatrixView::Subtract(const MatrixView& other)
{
    if (!SameShape(other))
        return false;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            (*this)(i, j) -= other(i, j);
    return true;
}

void MatrixView::SetZero()
{
    Fill(0.0);
}

void MatrixView::Fill(double value)
{
    // Filling row by row leaves the gap between columns and stride alone; in a block that gap
    // belongs to neighbouring elements of the parent.
    for (int i = 0; i < rows; ++i)
        std::fill_n(data + std::int64_t(i) * stride, std::max(columns, 0), value);
}

bool MatrixView::SetBlock3(int row, int column, const Matrix3& r)
{
    if (row < 0 || column < 0 || row + 3 > rows || column + 3 > columns)
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            (*this)(row + i, column + j) = r.m[i][j];
    return true;
}

double MatrixView::MinElement() const
{
    // Without this an empty view would return the infinity that starts the search.
    if (Empty())
        return 0.0;
    double smallest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            smallest = std::min(smallest, (*this)(i, j));
    return smallest;
}

bool Multiply(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed)
{
    // With transposed set, a 1x3 A times a 3x4 B needs a 4x1 D.
    if (a.columns != b.rows || !DestinationFits(d, a.rows, b.columns, transposed) || !Writable(d, a, b))
        return false;
    Store(d, a.rows, b.columns, transposed,
          [&](int i, int j)
          {
              double sum = 0.0;
              for (int k = 0; k < a.columns; ++k)
                  sum += a(i, k) * b(k, j);
              return sum;
          });
    return true;
}

bool MultiplyABt(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed)
{
    if (a.columns != b.columns || !DestinationFits(d, a.rows, b.rows, transposed) || !Writable(d, a, b))
        return false;
    // Both operands are walked along their rows, so entry (i, j) is row i of A dotted with row j
    // of B.
    Store(d, a.rows, b.rows, transposed,
          [&](int i, int j)
          {
              double sum = 0.0;
              for (int k = 0; k < a.columns; ++k)
                  sum += a(i, k) * b(j, k);
              return sum;
          });
    return true;
}

bool MultiplyAtBt(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed)
{
    if (a.rows != b.columns || !DestinationFits(d, a.columns, b.rows, transposed) || !Writable(d, a, b))
        return false;
    // Since Aᵀ Bᵀ = (B A)ᵀ, setting transposed stores plain B A in D.
    Store(d, a.columns, b.rows, transposed,
          [&](int i, int j)
          {
              double sum = 0.0;
              for (int k = 0; k < a.rows; ++k)
                  sum += a(k, i) * b(j, k);
              return sum;
          });
    return true;
}
