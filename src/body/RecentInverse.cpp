#include "body/Collision.h"

#include <cstring>

// A step asks for the same placements again and again (every wheel ray into the world mesh, every
// pair of a body), and the general inversion costs thousands of instructions.
Matrix4 RecentInverse(const Matrix4& m)
{
    constexpr int Slots = 32;
    struct Entry
    {
        Matrix4 matrix;
        Matrix4 inverse;
        bool used = false;
    };
    thread_local Entry entries[Slots];
    thread_local int next = 0;
    // Placements of different bodies nearly always differ in their translation's x, so its bits are
    // compared before the whole matrix's.
    for (const Entry& entry : entries)
    {
        if (entry.used && std::memcmp(&entry.matrix.m[3][0], &m.m[3][0], sizeof(double)) == 0 &&
            std::memcmp(&entry.matrix.m[0][0], &m.m[0][0], sizeof(m.m)) == 0)
            return entry.inverse;
    }
    Entry& entry = entries[next];
    next = (next + 1) % Slots;
    entry.matrix = m;
    entry.inverse = Inverse(m);
    entry.used = true;
    return entry.inverse;
}
