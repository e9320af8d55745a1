#include "multibody/SparseFactor.h"

#include "multibody/BoxedLCP.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
/// Groups the elimination order is chosen for at most: one 64-bit set per group.
constexpr int MaxGroups = 64;

int Words(int n)
{
    return (n + 31) / 32;
}

void Put(unsigned* set, int j)
{
    set[j >> 5] |= 1u << (j & 31);
}

/// Calls f(j) for every member j of a set of `words` 32-bit words, ascending.
template <class F> void ForEachMember(const unsigned* set, int words, F f)
{
    for (int w = 0; w < words; ++w)
    {
        for (unsigned bits = set[w]; bits != 0; bits &= bits - 1)
            f(32 * w + __builtin_ctz(bits));
    }
}

template <class F> void ForEachMember(std::uint64_t set, F f)
{
    for (; set != 0; set &= set - 1)
        f(__builtin_ctzll(set));
}

/// Members of a set (without the library call a popcount is on the baseline target).
int Members(std::uint64_t set)
{
    set = set - ((set >> 1) & 0x5555555555555555ull);
    set = (set & 0x3333333333333333ull) + ((set >> 2) & 0x3333333333333333ull);
    set = (set + (set >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return int((set * 0x0101010101010101ull) >> 56);
}

std::uint64_t Bit(int g)
{
    return std::uint64_t{1} << g;
}

std::size_t Entries(int n)
{
    return std::size_t(n) * std::size_t(n - 1) / 2;
}
} // namespace

std::size_t SparseFactor::Doubles(int n)
{
    return n <= 0 ? 0 : Entries(n) + 2 * std::size_t(n);
}

std::size_t SparseFactor::Ints(int n)
{
    return n <= 0 ? 0 : Entries(n) + std::size_t(n) * std::size_t(Words(n)) + 6 * std::size_t(n) + 2;
}

bool SparseFactor::Factor(const MatrixView& K, int* rows, int n_, double* doubles, int* ints)
{
    n = n_;
    if (n <= 0)
        return n == 0;
    const int words = Words(n);
    rowStart = ints;
    columns = rowStart + n + 1;
    int* patternInts = columns + Entries(n);
    // Bit sets over the int storage: an int may be read and written as its unsigned counterpart.
    unsigned* pattern = reinterpret_cast<unsigned*>(patternInts);
    int* original = patternInts + std::size_t(n) * words;
    int* scratch = original + n;
    values = doubles;
    invD = values + Entries(n);
    work = invD + n;

    // Row i's set holds the block's columns where K is non-zero, and i itself.
    // The block is most often K's leading rows: then its rows are read straight.
    std::fill(pattern, pattern + std::size_t(n) * words, 0u);
    bool contiguous = true;
    for (int i = 1; i < n && contiguous; ++i)
        contiguous = rows[i] == rows[0] + i;
    for (int i = 0; i < n; ++i)
    {
        const double* row = K.data + std::ptrdiff_t(rows[i]) * K.stride;
        const double* block = row + rows[0];
        unsigned* own = pattern + std::size_t(i) * words;
        Put(own, i);
        for (int j = 0; j < i; ++j)
        {
            if ((contiguous ? block[j] : row[rows[j]]) != 0)
            {
                Put(own, j);
                Put(pattern + std::size_t(j) * words, i);
            }
        }
    }
    if (!Order(rows, pattern, words, original, scratch))
        Analyse(pattern, words, original, scratch);
    std::fill(work, work + n, 0.0);
    return Numeric(K, rows);
}

/// original[p]: the block index placed at position p; rows follows. Consecutive rows with the same set
/// form a group (a joint's rows); the groups are eliminated one by one: the first whose remaining
/// neighbours all meet already (no fill; on a tree of bodies there always is one), else the first of
/// fewest remaining neighbours; its neighbours then all meet. Those meetings are L's pattern, group by
/// group: when the groups were ordered, L's rows are laid here and true is returned.
bool SparseFactor::Order(int* rows, const unsigned* pattern, int words, int* original, int* scratch)
{
    int* groupStart = scratch;         // n + 1
    int* groupOf = groupStart + n + 1; // n, then the rearranged rows
    int groups = 0;
    for (int i = 0; i < n; ++i)
    {
        original[i] = i;
        if (i == 0 || !std::equal(pattern + std::size_t(i) * words, pattern + std::size_t(i + 1) * words,
                                  pattern + std::size_t(i - 1) * words))
            groupStart[groups++] = i;
        groupOf[i] = groups - 1;
    }
    groupStart[groups] = n;
    if (groups > MaxGroups)
        return false;

    std::uint64_t meets[MaxGroups];
    for (int g = 0; g < groups; ++g)
    {
        meets[g] = 0;
        ForEachMember(pattern + std::size_t(groupStart[g]) * words, words,
                      [&](int j) { meets[g] |= Bit(groupOf[j]); });
    }
    // Per rank of elimination: the groups it still met (by index) and its first position.
    std::uint64_t later[MaxGroups];
    int rankOf[MaxGroups], rankStart[MaxGroups + 1];
    std::uint64_t remaining = groups == 64 ? ~std::uint64_t{0} : Bit(groups) - 1;
    // Each remaining group's count of remaining neighbours and whether they all meet, kept up to date
    // for the groups an elimination can change: its neighbours and theirs.
    int degree[MaxGroups];
    std::uint64_t closed = 0;
    auto refresh = [&](std::uint64_t set)
    {
        ForEachMember(set & remaining,
                      [&](int v)
                      {
                          const std::uint64_t around = meets[v] & remaining & ~Bit(v);
                          bool meetAlready = true;
                          for (std::uint64_t u = around; u != 0 && meetAlready; u &= u - 1)
                              meetAlready = (around & ~meets[__builtin_ctzll(u)]) == 0;
                          closed = meetAlready ? closed | Bit(v) : closed & ~Bit(v);
                          degree[v] = Members(around);
                      });
    };
    refresh(remaining);
    int p = 0;
    for (int rank = 0; rank < groups; ++rank)
    {
        int best = -1;
        if ((closed & remaining) != 0)
            best = __builtin_ctzll(closed & remaining);
        else
        {
            ForEachMember(remaining,
                          [&](int v)
                          {
                              if (best < 0 || degree[v] < degree[best])
                                  best = v;
                          });
        }
        const std::uint64_t around = meets[best] & remaining & ~Bit(best);
        ForEachMember(around, [&](int u) { meets[u] |= around; });
        remaining &= ~Bit(best);
        std::uint64_t changed = around;
        ForEachMember(around, [&](int u) { changed |= meets[u]; });
        refresh(changed);
        rankOf[best] = rank;
        later[rank] = around;
        rankStart[rank] = p;
        for (int i = groupStart[best]; i < groupStart[best + 1]; ++i)
            original[p++] = i;
    }
    rankStart[groups] = n;
    int* moved = groupOf;
    for (int q = 0; q < n; ++q)
        moved[q] = rows[original[q]];
    std::copy(moved, moved + n, rows);

    // Row r of a group: every row of the groups eliminated before it that met it, then the group's
    // rows before r.
    std::uint64_t earlier[MaxGroups] = {};
    for (int h = 0; h < groups; ++h)
        ForEachMember(later[h], [&](int u) { earlier[rankOf[u]] |= Bit(h); });
    int count = 0;
    for (int rank = 0; rank < groups; ++rank)
    {
        for (int i = rankStart[rank]; i < rankStart[rank + 1]; ++i)
        {
            rowStart[i] = count;
            ForEachMember(earlier[rank],
                          [&](int h)
                          {
                              for (int j = rankStart[h]; j < rankStart[h + 1]; ++j)
                                  columns[count++] = j;
                          });
            for (int j = rankStart[rank]; j < i; ++j)
                columns[count++] = j;
        }
    }
    rowStart[n] = count;
    return true;
}

/// The pattern of L's rows in the positions, from the block's: row i's entries lie on the paths up the
/// elimination tree from the columns where the block's row i is non-zero, up to i (each path stops at an
/// entry found already; a column without a parent yet gets i).
void SparseFactor::Analyse(const unsigned* pattern, int words, const int* original, int* scratch)
{
    int* position = scratch;
    int* parent = position + n;
    int* mark = parent + n;
    for (int p = 0; p < n; ++p)
    {
        position[original[p]] = p;
        parent[p] = -1;
        mark[p] = -1;
    }
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        rowStart[i] = count;
        ForEachMember(pattern + std::size_t(original[i]) * words, words,
                      [&](int o)
                      {
                          for (int j = position[o]; j < i && mark[j] != i;)
                          {
                              mark[j] = i;
                              columns[count++] = j;
                              if (parent[j] < 0)
                              {
                                  parent[j] = i;
                                  break;
                              }
                              j = parent[j];
                          }
                      });
        std::sort(columns + rowStart[i], columns + count);
    }
    rowStart[n] = count;
}

/// Row by row: g = D·(row of L) from the rows before it, g_j = E_ij − Σ_k L_jk·g_k over row j's
/// entries (k < j, each in row i's pattern or zero there), L_ij = g_j / d_j, d_i = E_ii − Σ L_ij·g_j.
bool SparseFactor::Numeric(const MatrixView& K, const int* rows)
{
    for (int i = 0; i < n; ++i)
    {
        const double* row = K.data + std::ptrdiff_t(rows[i]) * K.stride;
        const int begin = rowStart[i], end = rowStart[i + 1];
        for (int t = begin; t < end; ++t)
            work[columns[t]] = row[rows[columns[t]]];
        double d = row[rows[i]];
        for (int t = begin; t < end; ++t)
        {
            const int j = columns[t];
            double g = work[j];
            for (int s = rowStart[j]; s < rowStart[j + 1]; ++s)
                g -= values[s] * work[columns[s]];
            work[j] = g;
            const double l = g * invD[j];
            values[t] = l;
            d -= l * g;
        }
        for (int t = begin; t < end; ++t)
            work[columns[t]] = 0;
        invD[i] = 1.0 / d;
        if (d == 0 || !std::isfinite(d) || !std::isfinite(invD[i]))
            return false;
    }
    return AllFinite(values, rowStart[n]);
}

void SparseFactor::SolveLower(double* v, int from) const
{
    for (int i = std::max(from, 0); i < n; ++i)
    {
        double s = v[i];
        for (int t = rowStart[i]; t < rowStart[i + 1]; ++t)
            s -= values[t] * v[columns[t]];
        v[i] = s;
    }
}

void SparseFactor::SolveLowerTransposed(double* v) const
{
    for (int i = n - 1; i > 0; --i)
    {
        const double vi = v[i];
        if (vi == 0)
            continue;
        for (int t = rowStart[i]; t < rowStart[i + 1]; ++t)
            v[columns[t]] -= values[t] * vi;
    }
}
