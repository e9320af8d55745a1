#pragma once

#include "foundation/Matrix3.h"

/// Dense matrix of doubles over memory given by the caller (a view, no allocation) or owned by it.
/// Element (i, j) is data[i * stride + j]; stride counts doubles. Views are moved, never copied, so
/// that owned memory has exactly one owner; Block gives further non-owning views of the same memory.
class MatrixView
{
public:
    double* data = nullptr;
    int rows = 0;
    int columns = 0;
    int stride = 0;         ///< doubles from one row to the next
    unsigned char owns = 0; ///< 1: data is freed with the view

    MatrixView() = default;
    /// View over external memory, rows packed one after the other.
    MatrixView(double* data_, int rows_, int columns_) : MatrixView(data_, rows_, columns_, columns_) {}
    /// View over external memory with its own row step.
    MatrixView(double* data_, int rows_, int columns_, int stride_);
    ~MatrixView();

    MatrixView(const MatrixView&) = delete;
    MatrixView& operator=(const MatrixView&) = delete;
    MatrixView(MatrixView&& other) noexcept;
    MatrixView& operator=(MatrixView&& other) noexcept;

    /// Owning rows x columns matrix, zero filled. Negative or too large sizes, or failed
    /// allocation, give an empty view.
    static MatrixView Owning(int rows, int columns);

    /// Non-owning view of the rows x columns block at (row, column); empty if it does not fit.
    MatrixView Block(int row, int column, int blockRows, int blockColumns) const;

    double& operator()(int i, int j) { return data[i * stride + j]; }
    double operator()(int i, int j) const { return data[i * stride + j]; }

    bool Empty() const { return rows <= 0 || columns <= 0; }
    bool SameShape(const MatrixView& other) const { return rows == other.rows && columns == other.columns; }

    /// this += other; false and nothing changed unless the shapes agree.
    bool Add(const MatrixView& other);
    /// this -= other; false and nothing changed unless the shapes agree.
    bool Subtract(const MatrixView& other);
    void SetZero();
    void Fill(double value);
    /// Writes r into the 3x3 block at (row, column); false and nothing written if it does not fit.
    bool SetBlock3(int row, int column, const Matrix3& r);
    /// Smallest element, 0 for an empty view.
    double MinElement() const;
};

// Products. With transposed set, D's rows and columns are exchanged for the shape test and the result
// is written transposed (a row result into a column view and vice versa). When the shapes do not fit,
// or D shares memory with A or B, D is left untouched and false is returned.

/// D = A B: A.columns = B.rows, D is A.rows x B.columns.
bool Multiply(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed = false);
/// D = A Bᵀ: A.columns = B.columns, D is A.rows x B.rows.
bool MultiplyABt(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed = false);
/// D = Aᵀ Bᵀ: A.rows = B.columns, D is A.columns x B.rows.
bool MultiplyAtBt(MatrixView& d, const MatrixView& a, const MatrixView& b, bool transposed = false);
