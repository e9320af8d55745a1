/*
 * Tests the vector, matrix, quaternion and camera functions against hand-worked values, algebraic
 * identities and reference formulas written out here. The helpers at the top supply comparisons
 * with a tolerance, reference rotations and determinants, and random inputs from generators with
 * fixed seeds, so a failing run can be repeated. Two conventions meet in these tests: Matrix3
 * multiplies column vectors, while Matrix4 transforms row vectors and keeps the translation in its
 * last row. Default-constructed matrices and quaternions are identities, and many expectations use
 * them as such.
 */
#include "foundation/Math.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double Pi = std::numbers::pi;

// Compares by the Euclidean length of the difference. A tolerance of 0.0 demands equal components,
// and a NaN error fails because it is not <= anything.
testing::AssertionResult Near(const Vector3& a, const Vector3& b, double tolerance)
{
    const double error = Length(a - b);
    if (error <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", "
                                       << b.y << ", " << b.z << "), error " << error;
}

// Compares by the largest difference in a single component, not by distance as for Vector3.
testing::AssertionResult Near(const Vector4& a, const Vector4& b, double tolerance)
{
    const double error =
        std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z), std::fabs(a.w - b.w)});
    if (error <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                       << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// The sign counts: q and -q are the same rotation but are not near each other here. Tests that
// care only about the rotation compare the matrices instead.
testing::AssertionResult Near(const Quaternion& a, const Quaternion& b, double tolerance)
{
    return Near(Vector4(a.x, a.y, a.z, a.w), Vector4(b.x, b.y, b.z, b.w), tolerance);
}

// N cannot be deduced from the arguments, so the two overloads below pass it explicitly.
template <typename M, int N> testing::AssertionResult NearMatrix(const M& a, const M& b, double tolerance)
{
    // The comparison is negated so that a NaN entry counts as a mismatch. The first bad entry in
    // row order is the one reported.
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            if (!(std::fabs(a.m[i][j] - b.m[i][j]) <= tolerance))
                return testing::AssertionFailure()
                       << "entry (" << i << ", " << j << "): " << a.m[i][j] << " vs " << b.m[i][j];
    return testing::AssertionSuccess();
}

testing::AssertionResult Near(const Matrix3& a, const Matrix3& b, double tolerance)
{
    return NearMatrix<Matrix3, 3>(a, b, tolerance);
}

testing::AssertionResult Near(const Matrix4& a, const Matrix4& b, double tolerance)
{
    return NearMatrix<Matrix4, 4>(a, b, tolerance);
}

/// Rotation by angle (rad) about a unit axis, built directly from the half-angle formula.
Quaternion AxisAngle(const Vector3& axis, double angle)
{
    const Vector3 n = Normalize(axis);
    // The half angle makes the sign depend on full turns: an angle of 5.0 gives w = cos(2.5),
    // about -0.80, while 5.0 - 2 Pi is the same rotation with w positive.
    const double s = std::sin(0.5 * angle);
    return {n.x * s, n.y * s, n.z * s, std::cos(0.5 * angle)};
}

/// Column-vector rotation by angle about an axis (Rodrigues), independent of the quaternion code.
Matrix3 Rodrigues(const Vector3& axis, double angle)
{
    const Vector3 n = Normalize(axis);
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    // Entries are listed row by row. For UnitZ and a quarter turn c = 0, s = 1 and t = 1, which
    // gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1) and so takes x to y.
    return {t * n.x * n.x + c,       t * n.x * n.y - s * n.z, t * n.x * n.z + s * n.y,
            t * n.x * n.y + s * n.z, t * n.y * n.y + c,       t * n.y * n.z - s * n.x,
            t * n.x * n.z - s * n.y, t * n.y * n.z + s * n.x, t * n.z * n.z + c};
}

Quaternion RandomUnitQuaternion(std::mt19937& rng)
{
    std::normal_distribution<double> normal;
    // Four independent normal values have no preferred direction, so after normalizing, rotations
    // are evenly spread and w comes out with either sign.
    return Normalize(Quaternion(normal(rng), normal(rng), normal(rng), normal(rng)));
}

Vector3 RandomVector(std::mt19937& rng, double scale = 1.0)
{
    std::uniform_real_distribution<double> uniform(-scale, scale);
    return {uniform(rng), uniform(rng), uniform(rng)};
}

Matrix4 RandomMatrix(std::mt19937& rng)
{
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    Matrix4 a;
    for (auto& row : a.m)
        for (double& e : row)
            e = uniform(rng);
    return a;
}

/// Leibniz sum over the 24 permutations: an independent determinant.
double LeibnizDeterminant(const Matrix4& a)
{
    // next_permutation returns false once it wraps round to sorted order, so starting sorted is
    // what makes the loop visit all 24 permutations. The do-while form includes this first one.
    std::array<int, 4> p = {0, 1, 2, 3};
    double det = 0.0;
    do
    {
        // An odd number of inversions makes the term negative. For p = {1, 0, 2, 3} there is one,
        // giving -a01 * a10 * a22 * a33.
        int inversions = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                inversions += p[i] > p[j];
        double term = (inversions & 1) ? -1.0 : 1.0;
        for (int i = 0; i < 4; ++i)
            term *= a.m[i][p[i]];
        det += term;
    } while (std::next_permutation(p.begin(), p.end()));
    return det;
}

double WrapAngle(double a)
{
    // remainder takes off the nearest multiple of a full turn, so the result lies between -Pi and
    // Pi. A difference just below 2 Pi comes out as a small negative number, where fmod would
    // leave it large; 3.5 becomes about -2.78.
    return std::remainder(a, 2.0 * Pi);
}
} // namespace

TEST(Vector3Test, ArithmeticAndProducts)
{
    const Vector3 a(1.0, -2.0, 3.0), b(-4.0, 5.0, 0.5);
    EXPECT_EQ(a + b, Vector3(-3.0, 3.0, 3.5));
    EXPECT_EQ(a - b, Vector3(5.0, -7.0, 2.5));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ(-a, Vector3(-1.0, 2.0, -3.0));
    EXPECT_DOUBLE_EQ(Dot(a, b), -4.0 - 10.0 + 1.5);
    EXPECT_EQ(Cross(UnitX, UnitY), UnitZ);
    EXPECT_EQ(Cross(UnitY, UnitZ), UnitX);
    EXPECT_EQ(Cross(UnitZ, UnitX), UnitY);
    // A cross product is perpendicular to both of its factors.
    EXPECT_NEAR(Dot(Cross(a, b), a), 0.0, 1e-12);
    EXPECT_NEAR(Dot(Cross(a, b), b), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(Length(Vector3(3.0, 4.0, 12.0)), 13.0);
    EXPECT_EQ(Lerp(a, b, 0.0), a);
    EXPECT_EQ(Lerp(a, b, 1.0), b);
    // The inputs and the factor 0.25 are exact in binary, so no rounding occurs and a tolerance of
    // zero is fair.
    EXPECT_TRUE(Near(Lerp(a, b, 0.25), a + (b - a) * 0.25, 0.0));

    Vector3 c = a;
    c += b;
    c -= a;
    c *= 3.0;
    // Adding b and taking a away again leaves exactly b for these values, so the compound
    // operators can be compared without a tolerance.
    EXPECT_EQ(c, b * 3.0);
}

TEST(Vector3Test, DivisionIsOneReciprocalThenMultiplications)
{
    // x / 10 and x * (1 / 10) round differently for some x; the scaled vector must match the latter.
    int differing = 0;
    for (int i = 1; i < 200; ++i)
    {
        const double x = i * 0.37;
        const Vector3 q = Vector3(x, -x, 2.0 * x) / 10.0;
        const double k = 1.0 / 10.0;
        EXPECT_EQ(q, Vector3(x * k, -x * k, 2.0 * x * k));
        // Counts the values for which dividing and multiplying by the reciprocal really differ.
        // With none in the sample, the comparison above would pass for either way of computing the
        // quotient.
        differing += (x / 10.0 != x * k);
    }
    EXPECT_GT(differing, 0) << "the sample does not tell the two roundings apart";
}

TEST(Vector3Test, NormalizeGivesUnitLengthAndUnitXForZero)
{
    // A zero vector has no direction, so a fixed one is returned instead of NaN. The next line
    // shows that a negative zero makes no difference.
    EXPECT_EQ(Normalize(Vector3()), UnitX);
    EXPECT_EQ(Normalize(Vector3(0.0, -0.0, 0.0)), UnitX);
    // The lengths are extreme, but their squares still fit a double: 1e-100 squares to 1e-200, and
    // the last vector's squares add up to about 5e300.
    for (const Vector3& v : {Vector3(3.0, 0.0, 4.0), Vector3(-1e-100, 0.0, 0.0), Vector3(1e150, -2e150, 0.5)})
    {
        const Vector3 n = Normalize(v);
        EXPECT_NEAR(Length(n), 1.0, 1e-15);
        // This ratio is the sine of the angle between n and v. It is also zero for opposite
        // vectors, which is why the dot product below must be positive.
        EXPECT_NEAR(Length(Cross(n, v)) / Length(v), 0.0, 1e-15);
        EXPECT_GT(Dot(n, v), 0.0);
    }
}

TEST(Vector3Test, PerpendicularBasisIsRightHandedOrthonormal)
{
    std::vector<Vector3> directions = {UnitX, -UnitX, UnitY, -UnitY, UnitZ, -UnitZ};
    // The branch boundary |n.z| = 1/√2 and both sides of it.
    for (double z : {0.7071067811865476, 0.70710678, 0.70710679, -0.7071067811865476})
        directions.push_back(Vector3(std::sqrt(1.0 - z * z), 0.0, z));
    // The grid steps 7.5 degrees from pole to pole and 15 degrees around. At i = 24 sin(Pi) is
    // about 1e-16 rather than 0, so those directions are almost but not exactly vertical.
    for (int i = 0; i <= 24; ++i)
        for (int j = 0; j < 24; ++j)
        {
            const double polar = Pi * i / 24.0, azimuth = 2.0 * Pi * j / 24.0;
            directions.push_back(
                {std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth), std::cos(polar)});
        }
    for (const Vector3& n : directions)
    {
        Vector3 u, v;
        PerpendicularBasis(n, &u, &v);
        EXPECT_NEAR(Length(u), 1.0, 1e-14);
        EXPECT_NEAR(Length(v), 1.0, 1e-14);
        EXPECT_NEAR(Dot(u, n), 0.0, 1e-14);
        EXPECT_NEAR(Dot(v, n), 0.0, 1e-14);
        EXPECT_NEAR(Dot(u, v), 0.0, 1e-14);
        // Orthonormal vectors could still form a left-handed set; u x v = n rules that out.
        EXPECT_TRUE(Near(Cross(u, v), n, 1e-14)) << n.x << " " << n.y << " " << n.z;

        // Either output may be null, and leaving one out must not change the other by even a bit.
        Vector3 onlyU, onlyV;
        PerpendicularBasis(n, &onlyU, nullptr);
        PerpendicularBasis(n, nullptr, &onlyV);
        PerpendicularBasis(n, nullptr, nullptr);
        EXPECT_EQ(onlyU, u);
        EXPECT_EQ(onlyV, v);
    }
    // Vertical vectors shorter than 1/√2 (not unit) take the fixed axes, v mirrored below the horizon.
    const Vector3 degenerate[][3] = {
        {{0, 0, 0.5}, UnitX, UnitY}, {{0, 0, -0.5}, UnitX, -UnitY}, {{}, UnitX, UnitY}};
    // The empty braces are the zero vector, which counts as not below the horizon and so gets v =
    // UnitY.
    for (const auto& [n, expectedU, expectedV] : degenerate)
    {
        Vector3 u, v;
        PerpendicularBasis(n, &u, &v);
        EXPECT_EQ(u, expectedU);
        EXPECT_EQ(v, expectedV);
    }
    // The first branch keeps u horizontal; the second keeps u in the y-z plane.
    Vector3 u;
    // After normalizing, z is about 0.22, below 0.707, so this takes the first branch.
    PerpendicularBasis(Normalize(Vector3(1.0, 2.0, 0.5)), &u, nullptr);
    EXPECT_EQ(u.z, 0.0);
    // Here |z| is about 0.93 after normalizing, which selects the second branch.
    PerpendicularBasis(Normalize(Vector3(0.3, 0.2, -0.9)), &u, nullptr);
    EXPECT_EQ(u.x, 0.0);
}

TEST(Matrix3Test, ProductsInverseAndTranspose)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial)
    {
        // This matrix can always be inverted: the scaled rotation shrinks no vector below 0.5 of
        // its length, and the added diagonal changes it by at most 0.3 of that length, so at least
        // 0.2 remains. The ASSERT on Inverse3 below relies on this.
        const Matrix3 a = QuatToMatrix3(RandomUnitQuaternion(rng)) * Matrix3::Diagonal(2.0, 0.5, 3.0) +
                          Matrix3::Diagonal(0.1, 0.2, 0.3);
        const Matrix3 b = QuatToMatrix3(RandomUnitQuaternion(rng)) * 1.5;
        const Vector3 v = RandomVector(rng);
        EXPECT_TRUE(Near((a * b) * v, a * (b * v), 1e-13));
        EXPECT_TRUE(Near((a + b) * v, a * v + b * v, 1e-13));
        EXPECT_TRUE(Near((a - b) * v, a * v - b * v, 1e-13));
        EXPECT_TRUE(Near(Transpose(a) * v, TransposeMultiply(a, v), 1e-15));
        // Moving a to the other side of a dot product transposes it.
        EXPECT_NEAR(Dot(a * v, b * v), Dot(v, TransposeMultiply(a, b * v)), 1e-13);
        EXPECT_NEAR(Determinant(a * b), Determinant(a) * Determinant(b), 1e-12);

        Matrix3 inverse;
        ASSERT_TRUE(Inverse3(a, &inverse));
        EXPECT_TRUE(Near(a * inverse, Matrix3(), 1e-13));
        EXPECT_TRUE(Near(inverse * a, Matrix3(), 1e-13));
        // The output may be the input itself, so the inverse must be complete before anything is
        // stored. The result must match the separate one exactly.
        Matrix3 aliased = a;
        ASSERT_TRUE(Inverse3(aliased, &aliased));
        EXPECT_TRUE(Near(aliased, inverse, 0.0));
    }
    // For a triangular matrix only the diagonal counts: 2 * 3 * 7 = 42. The next matrix swaps two
    // axes, which gives -1.
    EXPECT_DOUBLE_EQ(Determinant(Matrix3(2, 0, 0, 1, 3, 0, 4, 5, 7)), 42.0);
    EXPECT_DOUBLE_EQ(Determinant(Matrix3(0, 1, 0, 1, 0, 0, 0, 0, 1)), -1.0);
}

TEST(Matrix3Test, SingularInverseIsIdentityAndFalse)
{
    // In the second matrix row 1 is twice row 0, and the third flattens y.
    std::vector<Matrix3> singular = {Matrix3::Zero(), Matrix3(1, 2, 3, 2, 4, 6, 0, 1, 1),
                                     Matrix3::Diagonal(1, 0, 1)};
    // Rows that depend on each other leave a determinant of rounding noise rather than 0.
    std::mt19937 rng(29);
    for (int trial = 0; trial < 30; ++trial)
    {
        const Vector3 a = RandomVector(rng), b = RandomVector(rng), c = a * 0.7 - b * 1.3;
        singular.push_back(Matrix3(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z));
    }
    for (const Matrix3& s : singular)
    {
        // Starts as something other than identity, so the check below passes only if Inverse3
        // writes its output on failure too.
        Matrix3 inverse = Matrix3::Diagonal(5, 5, 5);
        EXPECT_FALSE(Inverse3(s, &inverse));
        EXPECT_TRUE(Near(inverse, Matrix3(), 0.0));
        // A null output is allowed when only the answer is wanted.
        EXPECT_FALSE(Inverse3(s, nullptr));
    }
}

TEST(QuaternionTest, HamiltonProductComposesRotations)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial)
    {
        const Quaternion a = RandomUnitQuaternion(rng), b = RandomUnitQuaternion(rng);
        // With column vectors the right factor acts first, for quaternions and matrices alike.
        EXPECT_TRUE(Near(QuatToMatrix3(a * b), QuatToMatrix3(a) * QuatToMatrix3(b), 1e-14));
        EXPECT_TRUE(Near(a * Conjugate(a), Quaternion(), 1e-15));

        Quaternion inPlace = a;
        inPlace *= b;
        EXPECT_EQ(inPlace, a * b);
        Quaternion aliased = a;
        // The output is also the left factor here and the right factor below. Storing x before the
        // other components are computed would spoil both results.
        MultiplyInto(&aliased, aliased, b);
        EXPECT_EQ(aliased, a * b);
        aliased = b;
        MultiplyInto(&aliased, a, aliased);
        EXPECT_EQ(aliased, a * b);
    }
    // Turns about one axis add up; i j = k.
    EXPECT_TRUE(Near(AxisAngle(UnitZ, 0.3) * AxisAngle(UnitZ, 0.5), AxisAngle(UnitZ, 0.8), 1e-15));
    // The arguments are x, y, z, w, so these are the units i and j; swapping them flips the sign
    // of the product.
    EXPECT_EQ(Quaternion(1, 0, 0, 0) * Quaternion(0, 1, 0, 0), Quaternion(0, 0, 1, 0));
    EXPECT_EQ(Quaternion(0, 1, 0, 0) * Quaternion(1, 0, 0, 0), Quaternion(0, 0, -1, 0));
}

TEST(QuaternionTest, RotationMatrixMatchesAxisAngle)
{
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial)
    {
        // The axis is not of unit length; both helpers normalize it themselves.
        const Vector3 axis = RandomVector(rng);
        const double angle = std::uniform_real_distribution<double>(-Pi, Pi)(rng);
        EXPECT_TRUE(Near(QuatToMatrix3(AxisAngle(axis, angle)), Rodrigues(axis, angle), 1e-14));
    }
    // A right-handed quarter turn about z takes x to y.
    EXPECT_TRUE(Near(QuatToMatrix3(AxisAngle(UnitZ, Pi / 2)) * UnitX, UnitY, 1e-15));
}

TEST(QuaternionTest, NormalizeAndDefaults)
{
    EXPECT_EQ(Quaternion(), Quaternion(0, 0, 0, 1));
    // A zero quaternion has no direction and becomes the identity rotation.
    EXPECT_EQ(Normalize(Quaternion(0, 0, 0, 0)), Quaternion(0, 0, 0, 1));
    // The length is sqrt(1 + 4 + 4 + 16) = 5, which gives the round components below.
    const Quaternion n = Normalize(Quaternion(1, -2, 2, 4));
    EXPECT_TRUE(Near(n, Quaternion(0.2, -0.4, 0.4, 0.8), 1e-15));
    EXPECT_NEAR(Dot4(n, n), 1.0, 1e-15);
    Quaternion q;
    q.Set(1, 2, 3, 4);
    EXPECT_EQ(q, Quaternion(1, 2, 3, 4));
}

TEST(QuaternionTest, FromMatrixRoundTripsThroughEveryBranch)
{
    struct Case
    {
        Vector3 axis;
        double angle; ///< rad
        int pivot;    ///< component the branch takes as s/2 (x 0, y 1, z 2, w 3), hence positive
    };
    // The trace of a rotation matrix is 1 + 2 cos(angle). It is positive in the first four cases,
    // about 0.17 for -2.0, and those expect w as pivot. In the others it is negative, about -0.60
    // for 2.5, and the pivot is the axis with the largest diagonal entry.
    const Case cases[] = {
        {UnitZ, 0.0, 3},
        {{1, 2, 3}, 1.0, 3},
        {{1, 2, 3}, -2.0, 3},
        {{1, 2, 3}, 5.0, 3}, // beyond a half turn: this branch still gives w > 0
        {{1, 0.2, 0.1}, 2.5, 0},
        {{1, 0.2, 0.1}, 4.0, 0}, // beyond a half turn: w comes out negative
        {{-1, 0.3, 0.2}, 3.0, 0},
        {{0.2, 1, -0.1}, 2.8, 1},
        {{0.2, 1, -0.1}, -3.8, 1},
        {{0.1, -0.2, 1}, 3.1, 2},
        {{0.1, -0.2, 1}, 3.9, 2},
        {{0, 0, 1}, Pi, 2},
        // Ties on the diagonal go to the later axis.
        {{1, 1, 0}, Pi, 1},
        {{1, 0, 1}, Pi, 2},
        {{0, 1, 1}, Pi, 2},
        {{1, 1, 1}, Pi, 2},
        {{1, 1, 0.2}, 3.0, 1},
    };
    for (const Case& c : cases)
    {
        const Quaternion q = AxisAngle(c.axis, c.angle);
        // The translation (5, 6, 7) is there to show that only the rotation part is read.
        const Quaternion r = QuatFromMatrix(Matrix4FromQuat(q, Vector3(5, 6, 7)));
        const double components[4] = {r.x, r.y, r.z, r.w};
        EXPECT_GT(components[c.pivot], 0.0) << "axis " << c.axis.x << " " << c.axis.y << " " << c.axis.z;
        const double original[4] = {q.x, q.y, q.z, q.w};
        // A matrix cannot tell q from -q, so the result has the sign that makes the pivot
        // positive. For angle 5.0 the pivot w is about -0.80 in q and the expectation is negated;
        // for 4.0 the pivot x is already positive and w stays negative.
        const Quaternion expected = original[c.pivot] > 0.0 ? q : q * -1.0;
        EXPECT_TRUE(Near(r, expected, 1e-14)) << "angle " << c.angle;
        EXPECT_TRUE(Near(QuatToMatrix3(r), QuatToMatrix3(q), 1e-14));
    }
}

TEST(QuaternionTest, FromMatrixOfFrameMapsAxes)
{
    // A joint frame built from two directions: x goes to the first, y to the second.
    const Vector3 pairs[][2] = {{-UnitY, UnitZ}, {UnitZ, -UnitY}, {-UnitZ, UnitY}, {{1, 2, -1}, {0.5, 0, 3}}};
    for (const auto& pair : pairs)
    {
        const Quaternion q = QuatFromMatrix(FrameFromAxes(pair[0], pair[1]));
        const Matrix3 r = QuatToMatrix3(q);
        const Vector3 f = Normalize(pair[0]);
        EXPECT_TRUE(Near(r * UnitX, f, 1e-14));
        // The second direction need not be perpendicular to the first. In the last pair their dot
        // product is 0.5 - 3 = -2.5, so the part along f has to come off before normalizing.
        EXPECT_TRUE(Near(r * UnitY, Normalize(pair[1] - f * Dot(pair[1], f)), 1e-14));
        EXPECT_NEAR(Dot4(q, q), 1.0, 1e-14);
    }
}

TEST(QuaternionTest, EulerAnglesRoundTripAndComposeAsZYX)
{
    for (int i = -6; i <= 6; ++i)
        for (int j = -7; j <= 7; ++j)
            for (int k = -6; k <= 6; ++k)
            {
                // Pitch stays within 7 * 0.21 = 1.47, short of Pi / 2, and roll and yaw within
                // 3.0, short of Pi. Inside these limits the three angles are unique, so they can
                // be compared with what went in.
                const double roll = i * 0.5, pitch = j * 0.21, yaw = k * 0.5;
                const Quaternion q = QuatFromEuler(roll, pitch, yaw);
                // The rightmost factor acts first: roll about x, then pitch about y, then yaw
                // about z.
                const Matrix3 expected =
                    Rodrigues(UnitZ, yaw) * Rodrigues(UnitY, pitch) * Rodrigues(UnitX, roll);
                ASSERT_TRUE(Near(QuatToMatrix3(q), expected, 1e-14));
                const Vector3 e = QuatToEuler(q);
                EXPECT_NEAR(WrapAngle(e.x - roll), 0.0, 1e-12);
                EXPECT_NEAR(e.y, pitch, 1e-12);
                EXPECT_NEAR(WrapAngle(e.z - yaw), 0.0, 1e-12);
            }
}

TEST(QuaternionTest, EulerAtGimbalLockPutsTheTurnIntoYaw)
{
    for (double sign : {1.0, -1.0})
        for (int i = -20; i <= 20; ++i)
            for (int k = -20; k <= 20; ++k)
            {
                const double roll = i * 0.15, yaw = k * 0.15;
                const Quaternion q = QuatFromEuler(roll, sign * Pi / 2, yaw);
                const Vector3 e = QuatToEuler(q);
                // At a pitch of a quarter turn only one combination of roll and yaw is determined,
                // and roll is set to exactly 0 to settle it.
                ASSERT_EQ(e.x, 0.0) << "roll " << roll << " yaw " << yaw;
                // The tolerance is wide because the sine is flat here: a value one rounding step
                // short of 1 belongs to an angle about 1.5e-8 away from Pi / 2.
                EXPECT_NEAR(e.y, sign * Pi / 2, 1e-7);
                // Looking straight up roll and yaw oppose each other; straight down they add.
                EXPECT_NEAR(WrapAngle(e.z - (yaw - sign * roll)), 0.0, 1e-7);
                EXPECT_TRUE(Near(QuatToMatrix3(QuatFromEuler(e.x, e.y, e.z)), QuatToMatrix3(q), 1e-7));
            }
}

TEST(QuaternionTest, SlerpEndsMidpointAndNearlyEqualInputs)
{
    const Quaternion a = AxisAngle({1, 2, 3}, 0.4), b = AxisAngle({-1, 0.5, 2}, 1.7);
    EXPECT_TRUE(Near(Slerp(a, b, 0.0), a, 1e-15));
    EXPECT_TRUE(Near(Slerp(a, b, 1.0), b, 1e-15));
    // A quarter of the way from 0.2 to 1.0 is 0.2 + 0.25 * 0.8 = 0.4.
    EXPECT_TRUE(
        Near(Slerp(AxisAngle(UnitZ, 0.2), AxisAngle(UnitZ, 1.0), 0.25), AxisAngle(UnitZ, 0.4), 1e-15));

    // Equal inputs have no angle between them, and the usual formula would divide by its sine. The
    // first argument comes back unchanged.
    EXPECT_EQ(Slerp(a, a, 0.7), a);
    // A change of 1e-9 moves the dot product by only about 1e-18, which a double near 1 cannot
    // show, so this pair counts as equal too.
    const Quaternion close = Normalize(a + Quaternion(1e-9, -1e-9, 0, 0));
    EXPECT_EQ(Slerp(a, close, 0.5), a);
    EXPECT_EQ(Slerp(close, a, 0.5), close);
}

TEST(QuaternionTest, SlerpKeepsTheSignOfItsInputs)
{
    // -b is the same rotation as b, but the interpolation follows the arc towards -b itself.
    const Quaternion a = AxisAngle(UnitX, 0.3), b = AxisAngle(UnitX, 0.5) * -1.0;
    // The half angles differ by 0.1 and b is negated, so the dot product is -cos(0.1) and theta is
    // Pi - 0.1, about 3.04. Taking the shorter arc would give 0.1 instead.
    const double theta = std::acos(Dot4(a, b));
    ASSERT_GT(theta, Pi / 2);
    for (double t : {0.25, 0.5, 0.75})
    {
        const Quaternion s = Slerp(a, b, t);
        // Being t * theta away from a and the rest of theta away from b places s on the arc
        // between them.
        EXPECT_NEAR(Dot4(s, a), std::cos(t * theta), 1e-14);
        EXPECT_NEAR(Dot4(s, b), std::cos((1.0 - t) * theta), 1e-14);
    }
}

TEST(Matrix4Test, RowVectorConventions)
{
    const Vector3 t(1.5, -2.0, 3.25);
    EXPECT_EQ(TransformPoint(Vector3(), Translation(t)), Vector4(t, 1.0));
    // Directions ignore the translation, whereas points carry w = 1 and pick it up.
    EXPECT_EQ(TransformDirection(UnitX, Translation(t)), UnitX);
    EXPECT_TRUE(Near(TransformPoint(UnitX, RotationZ(Pi / 2)), Vector4(0, 1, 0, 1), 1e-15));
    EXPECT_TRUE(Near(TransformPoint(UnitY, RotationX(Pi / 2)), Vector4(0, 0, 1, 1), 1e-15));
    EXPECT_TRUE(Near(TransformPoint(UnitZ, RotationY(Pi / 2)), Vector4(1, 0, 0, 1), 1e-15));
    EXPECT_EQ(TransformPoint(Vector3(1, 2, 3), Scaling(Vector3(2, 3, 4))), Vector4(2, 6, 12, 1));

    // Row-vector rotations are the transposes of the column-vector ones.
    Matrix4 (*const rotations[])(double) = {RotationX, RotationY, RotationZ};
    const Vector3 axes[] = {UnitX, UnitY, UnitZ};
    std::mt19937 rng(5);
    for (int axis = 0; axis < 3; ++axis)
        for (double angle : {-2.0, 0.3, 1.0, 3.0})
        {
            const Vector3 p = RandomVector(rng);
            EXPECT_TRUE(
                Near(TransformDirection(p, rotations[axis](angle)), Rodrigues(axes[axis], angle) * p, 1e-15));
        }

    // p (A B) applies A first.
    const Vector4 moveThenTurn = TransformPoint(UnitX, Translation(UnitX) * RotationZ(Pi / 2));
    // Moving first takes (1, 0, 0) to (2, 0, 0) and the turn then gives (0, 2, 0). Turning first
    // gives (0, 1, 0), which the move takes to (1, 1, 0).
    const Vector4 turnThenMove = TransformPoint(UnitX, RotationZ(Pi / 2) * Translation(UnitX));
    EXPECT_TRUE(Near(moveThenTurn, Vector4(0, 2, 0, 1), 1e-15));
    EXPECT_TRUE(Near(turnThenMove, Vector4(1, 1, 0, 1), 1e-15));
    const Matrix4 a = RandomMatrix(rng), b = RandomMatrix(rng);
    const Vector3 p = RandomVector(rng);
    const Vector4 pa = TransformPoint(p, a);
    // The second step is written out because a random matrix leaves pa.w different from 1, and
    // TransformPoint takes only the x, y and z of a point.
    const Vector4 viaSteps(pa.x * b.m[0][0] + pa.y * b.m[1][0] + pa.z * b.m[2][0] + pa.w * b.m[3][0],
                           pa.x * b.m[0][1] + pa.y * b.m[1][1] + pa.z * b.m[2][1] + pa.w * b.m[3][1],
                           pa.x * b.m[0][2] + pa.y * b.m[1][2] + pa.z * b.m[2][2] + pa.w * b.m[3][2],
                           pa.x * b.m[0][3] + pa.y * b.m[1][3] + pa.z * b.m[2][3] + pa.w * b.m[3][3]);
    EXPECT_TRUE(Near(TransformPoint(p, a * b), viaSteps, 1e-13));
}

TEST(Matrix4Test, MemoryImageIsRowAfterRow)
{
    Matrix4 a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            a.m[i][j] = 10 * i + j;
    double image[16];
    // Copying the raw bytes shows that the sixteen doubles lie at the start of the object without
    // gaps. Element 6 must be row 1, column 2, which holds 12.
    std::memcpy(image, &a, sizeof image);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(image[k], 10 * (k / 4) + k % 4);
    EXPECT_EQ(a.Data(), &a.m[0][0]);
    // The translation is where OpenGL's column-major matrix keeps it: elements 12, 13, 14.
    const Matrix4 t = Translation(Vector3(7, 8, 9));
    EXPECT_EQ(t.Data()[12], 7.0);
    EXPECT_EQ(t.Data()[13], 8.0);
    EXPECT_EQ(t.Data()[14], 9.0);

    const Matrix4 z = Matrix4::Zero();
    // The corner entry stays 1, so Zero sends every point to the origin with w = 1 instead of w =
    // 0.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(z.Data()[k], k == 15 ? 1.0 : 0.0);
}

TEST(Matrix4Test, FromQuatHoldsTheRotationMatrixAndPoseMatrixPlacesPoints)
{
    std::mt19937 rng(9);
    for (int trial = 0; trial < 10; ++trial)
    {
        const Quaternion q = RandomUnitQuaternion(rng);
        const Vector3 t = RandomVector(rng, 10.0), p = RandomVector(rng, 3.0);
        const Matrix3 r = QuatToMatrix3(q);
        // The rotation is stored just as in Matrix3, without transposing it for row vectors.
        // Transforming a direction with it therefore applies the inverse rotation, as checked
        // below.
        const Matrix4 m = Matrix4FromQuat(q, t);
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(m.m[i][j], r.m[i][j]);
            EXPECT_EQ(m.m[i][3], 0.0);
        }
        EXPECT_TRUE(Near(TransformPoint(Vector3(), m), Vector4(t, 1.0), 0.0));
        EXPECT_TRUE(Near(TransformDirection(p, m), Transpose(r) * p, 1e-14));
        // PoseMatrix does transpose the rotation, so a row-vector transform gives the usual r * p
        // + t. Using Matrix4FromQuat in its place would turn points the wrong way.
        EXPECT_TRUE(Near(TransformPoint(p, PoseMatrix(q, t)), Vector4(r * p + t, 1.0), 1e-13));
        EXPECT_TRUE(Near(PoseMatrix(q, t), Transpose(Matrix4FromQuat(q)) * Translation(t), 1e-15));
    }
}

TEST(Matrix4Test, DeterminantMatchesLeibnizAndKnownValues)
{
    std::mt19937 rng(13);
    for (int trial = 0; trial < 20; ++trial)
    {
        const Matrix4 a = RandomMatrix(rng), b = RandomMatrix(rng);
        EXPECT_NEAR(Determinant(a), LeibnizDeterminant(a), 1e-12);
        EXPECT_NEAR(Determinant(a * b), Determinant(a) * Determinant(b), 1e-10);
        EXPECT_NEAR(Determinant(Transpose(a)), Determinant(a), 1e-12);
    }
    // The corner entry is 1, so the determinant is 2 * 3 * -4 = -24.
    EXPECT_DOUBLE_EQ(Determinant(Scaling(Vector3(2, 3, -4))), -24.0);
    EXPECT_NEAR(Determinant(RotationX(0.7) * RotationZ(-1.2) * Translation(Vector3(4, 5, 6))), 1.0, 1e-15);
    EXPECT_EQ(Determinant(Matrix4::Zero()), 0.0);
}

TEST(Matrix4Test, InverseUndoesRigidScaledTransformsAndSingularGivesIdentity)
{
    std::mt19937 rng(17);
    for (int trial = 0; trial < 10; ++trial)
    {
        const Matrix4 a = Scaling(Vector3(2.0, 0.5, 3.0)) * Matrix4FromQuat(RandomUnitQuaternion(rng)) *
                          Translation(RandomVector(rng, 20.0));
        EXPECT_TRUE(Near(a * Inverse(a), Matrix4(), 1e-13));
        EXPECT_TRUE(Near(Inverse(a) * a, Matrix4(), 1e-13));
        // All sixteen entries are random, including the last column that is fixed in affine
        // transforms. Such a matrix can be close to singular, hence the wider tolerance.
        const Matrix4 general = RandomMatrix(rng);
        EXPECT_TRUE(Near(general * Inverse(general), Matrix4(), 1e-10));
    }
    const Matrix4 singular[] = {Scaling(Vector3(1, 0, 1)), Matrix4::Zero(),
                                Matrix4FromRotation(Matrix3::Zero())};
    // Inverse reports nothing when it fails; the identity is all the caller gets.
    for (const Matrix4& s : singular)
        EXPECT_TRUE(Near(Inverse(s), Matrix4(), 0.0));
    // A copied row or a row that is a sum of two others: the determinant is rounding noise, not zero.
    for (int trial = 0; trial < 40; ++trial)
    {
        Matrix4 s = RandomMatrix(rng);
        // The three row indices always differ. Trial 2 replaces row 2 with row 3 plus 0.3 times
        // row 0, and trial 3 copies row 0 into row 3.
        const int target = trial % 4, first = (trial + 1) % 4, second = (trial + 2) % 4;
        for (int j = 0; j < 4; ++j)
            s.m[target][j] = trial % 2 ? s.m[first][j] : s.m[first][j] + 0.3 * s.m[second][j];
        EXPECT_TRUE(Near(Inverse(s), Matrix4(), 0.0)) << "trial " << trial;
    }
    const Matrix4 a = RandomMatrix(rng);
    EXPECT_TRUE(Near(Transpose(Transpose(a)), a, 0.0));
    EXPECT_EQ(Transpose(a).m[1][3], a.m[3][1]);
}

TEST(Matrix4Test, LookAtMapsEyeToOriginAndTargetDownMinusZ)
{
    const Vector3 eye(0, -10, 0);
    const Matrix4 view = LookAt(eye, Vector3(), UnitZ);
    EXPECT_TRUE(Near(TransformPoint(eye, view), Vector4(0, 0, 0, 1), 1e-14));
    // The target lies 10 units ahead of the eye, and ahead is minus z in view space.
    EXPECT_TRUE(Near(TransformPoint(Vector3(), view), Vector4(0, 0, -10, 1), 1e-14));
    EXPECT_TRUE(Near(TransformDirection(UnitZ, view), UnitY, 1e-15));
    EXPECT_TRUE(Near(TransformDirection(UnitX, view), UnitX, 1e-15));

    std::mt19937 rng(19);
    for (int trial = 0; trial < 10; ++trial)
    {
        const Vector3 from = RandomVector(rng, 50.0), to = RandomVector(rng, 50.0);
        // The up vector is neither of unit length nor perpendicular to the line of sight, so
        // LookAt has to correct it.
        const Matrix4 m = LookAt(from, to, Vector3(0.1, 0.2, 1.0));
        EXPECT_TRUE(Near(TransformPoint(to, m), Vector4(0, 0, -Length(to - from), 1), 1e-12));
        // Together with the orthonormal axes checked below, a determinant of 1 means that the view
        // neither scales nor mirrors.
        EXPECT_NEAR(Determinant(m), 1.0, 1e-13);
        Matrix3 axes;
        for (int i = 0; i < 3; ++i)
        {
            for (int j = 0; j < 3; ++j)
                axes.m[i][j] = m.m[i][j];
            EXPECT_EQ(m.m[i][3], 0.0);
        }
        EXPECT_TRUE(Near(Transpose(axes) * axes, Matrix3(), 1e-14));
        // Row 2 is where the world's z axis goes, and its column 1 is the part along the camera's
        // up axis.
        EXPECT_GT(axes.m[2][1], 0.0) << "the camera's up axis leans towards the given up";
    }
}

TEST(Matrix4Test, PerspectiveMapsDepthRangeToZeroOne)
{
    // Half of the field of view is 45 degrees, whose tangent is 1, so y is not scaled and x is
    // halved by the aspect ratio.
    const double fovy = Pi / 2, aspect = 2.0, zNear = 0.5, zFar = 200.0;
    const Matrix4 p = Perspective(fovy, aspect, zNear, zFar);
    struct Case
    {
        Vector3 eyePoint;
        Vector3 normalized; ///< after the divide by w
    };
    // For (2, 1, -1) w is 1, so x = 2 / 2 = 1 and y = 1, the corner of the view. Depth is 200 /
    // 199.5 * 0.5, about 0.501: half of the depth range is used up at twice the near distance.
    const Case cases[] = {
        {{0, 0, -zNear}, {0, 0, 0}},
        {{0, 0, -zFar}, {0, 0, 1}},
        {{2, 1, -1}, {1, 1, zFar / (zFar - zNear) * (1.0 - zNear)}},
        {{-4, -2, -2}, {-1, -1, zFar / (zFar - zNear) * (1.0 - zNear / 2.0)}},
    };
    for (const Case& c : cases)
    {
        const Vector4 clip = TransformPoint(c.eyePoint, p);
        EXPECT_DOUBLE_EQ(clip.w, -c.eyePoint.z);
        EXPECT_TRUE(Near(clip.Xyz() / clip.w, c.normalized, 1e-14));
    }
    EXPECT_EQ(p.m[3][3], 0.0);
    // This entry turns -z into w, which makes the later divide shrink things with distance.
    EXPECT_EQ(p.m[2][3], -1.0);
}

TEST(Matrix4Test, FrameFromAxesBuildsRightHandedFrameOrKeepsIdentity)
{
    const Vector3 f(2, -1, 0.5), u(0.3, 4, 1);
    const Matrix4 m = FrameFromAxes(f, u);
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = m.m[i][j];
    EXPECT_TRUE(Near(Transpose(r) * r, Matrix3(), 1e-15));
    EXPECT_NEAR(Determinant(r), 1.0, 1e-15);
    // The frame's axes are the columns. Column 0 follows f exactly, while column 1 is only u with
    // its part along f removed.
    EXPECT_TRUE(Near(r.Column(0), Normalize(f), 1e-15));
    EXPECT_NEAR(Dot(r.Column(1), f), 0.0, 1e-15);
    EXPECT_GT(Dot(r.Column(1), u), 0.0);
    EXPECT_EQ(Vector4(m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]), Vector4(0, 0, 0, 1));
    // The fourth number is a filler, since the corner entry is checked in the line above.
    EXPECT_EQ(Vector4(m.m[0][3], m.m[1][3], m.m[2][3], 0.0), Vector4());

    EXPECT_TRUE(Near(FrameFromAxes(Vector3(), u), Matrix4(), 0.0));
    EXPECT_TRUE(Near(FrameFromAxes(Vector3(), Vector3()), Matrix4(), 0.0));
    // u along f, against f or zero: only column 0 changes.
    for (const Vector3& parallel : {f * 3.0, -f, Vector3()})
    {
        // Starts as the identity, so columns 1 and 2 are expected to keep their unit axes. Column
        // 0 is not perpendicular to them here, so the result is not a rotation.
        Matrix4 expected;
        const Vector3 n = Normalize(f);
        expected.m[0][0] = n.x;
        expected.m[1][0] = n.y;
        expected.m[2][0] = n.z;
        EXPECT_TRUE(Near(FrameFromAxes(f, parallel), expected, 1e-15));
    }
}

TEST(Matrix4Test, TransformPointsMatchesTransformPointForStridesAndCounts)
{
    std::mt19937 rng(23);
    const Matrix4 a = Scaling(Vector3(1.5, 2, 0.5)) * RotationY(0.4) * Translation(Vector3(1, 2, 3));
    struct Layout
    {
        std::size_t sourceStride, sourceOffset, destinationStride, destinationOffset; ///< bytes
    };
    // The first layout is tightly packed: 3 doubles in, 4 doubles out. The second leaves 16 bytes
    // between elements, and the third uses odd strides and offsets, so most elements are not
    // aligned for a double.
    const Layout layouts[] = {{24, 0, 32, 0}, {40, 8, 48, 16}, {27, 1, 35, 3}};
    constexpr int MaxCount = 9;
    // Counts from 0 to 9 cover the empty call and the odd remainders that code working on several
    // points at once would leave over.
    for (const Layout& layout : layouts)
        for (int count = 0; count <= MaxCount; ++count)
        {
            std::vector<unsigned char> source(layout.sourceOffset + layout.sourceStride * MaxCount + 32);
            // The filler makes a stray write show up, and the 32 extra bytes catch one past the
            // last element.
            std::vector<unsigned char> destination(
                layout.destinationOffset + layout.destinationStride * MaxCount + 32, 0xAB);
            std::vector<Vector3> points(count);
            for (int i = 0; i < count; ++i)
            {
                points[i] = RandomVector(rng, 5.0);
                // memcpy is needed because the address may not be aligned for a Vector3.
                std::memcpy(&source[layout.sourceOffset + i * layout.sourceStride], &points[i],
                            sizeof(Vector3));
            }
            const std::vector<unsigned char> before = destination;
            TransformPoints(source.data() + layout.sourceOffset,
                            destination.data() + layout.destinationOffset, layout.sourceStride,
                            layout.destinationStride, count, a);
            std::vector<bool> written(destination.size(), false);
            for (int i = 0; i < count; ++i)
            {
                const std::size_t at = layout.destinationOffset + i * layout.destinationStride;
                Vector4 out;
                std::memcpy(&out, &destination[at], sizeof out);
                // The comparison is exact, so the bulk version must round in the same way as
                // TransformPoint for each point, whatever its position in the run.
                EXPECT_EQ(out, TransformPoint(points[i], a)) << "count " << count << " point " << i;
                for (std::size_t k = 0; k < sizeof out; ++k)
                    written[at + k] = true;
            }
            // Everything outside the results must be untouched: the bytes before the offset, the
            // gaps between elements and the tail. With a count of 0 that is the whole buffer.
            for (std::size_t k = 0; k < destination.size(); ++k)
            {
                if (!written[k])
                {
                    ASSERT_EQ(destination[k], before[k]) << "byte " << k << " count " << count;
                }
            }
        }
}
