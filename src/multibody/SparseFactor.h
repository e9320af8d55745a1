#pragma once

#include "foundation/MatrixView.h"

#include <cstddef>

/// LDLᵀ of a sparse symmetric block of a matrix (the rows of joints, whose pattern is that of the
/// bodies they share), in an elimination order chosen so that the factor fills little: on a tree of
/// bodies every joint goes before the joints nearer the root that it meets, and L has no entry that
/// the block lacks. L is kept by rows, only its structural non-zeros, so that the substitutions cost
/// the factor's entries and not n² / 2.
///
/// The block's rows are grouped by identical patterns (a joint's rows; exact zeros can split them),
/// the groups ordered greedily: first a group whose neighbours all meet already (no fill), else one of
/// fewest neighbours; with more than 64 groups the given order is kept. Nothing is allocated: the
/// storage comes from the caller.
class SparseFactor
{
public:
    /// Doubles and ints of storage for a block of n rows.
    static std::size_t Doubles(int n);
    static std::size_t Ints(int n);

    /// Factorises K over the n rows rows[0 … n) (K square and symmetric, the rows distinct); rows is
    /// rearranged into the elimination order, the positions every other call uses. False on a zero
    /// pivot or a factor that is not finite (the storage is then partly written).
    bool Factor(const MatrixView& K, int* rows, int n, double* doubles, int* ints);

    /// v ← L⁻¹·v over the positions; v[0, from) must be zero (and stays so).
    void SolveLower(double* v, int from = 0) const;
    /// v ← L⁻ᵀ·v over the positions.
    void SolveLowerTransposed(double* v) const;
    /// 1/D per position.
    const double* InvD() const { return invD; }
    /// Entries of L below the diagonal.
    int NonZeros() const { return n > 0 ? rowStart[n] : 0; }

private:
    bool Order(int* rows, const unsigned* pattern, int words, int* original, int* scratch);
    void Analyse(const unsigned* pattern, int words, const int* original, int* scratch);
    bool Numeric(const MatrixView& K, const int* rows);

    int n = 0;
    int* rowStart = nullptr; ///< n + 1: each row's first entry in columns and values
    int* columns = nullptr;  ///< column of each entry, ascending within a row
    double* values = nullptr;
    double* invD = nullptr;
    double* work = nullptr; ///< n, zero between calls
};
