// The data files the scenes load, as the build writes them beside the program: every one reads back
// through the engine's own readers (the shader file through the renderer's) without a failure in the
// log, every mesh is a closed solid, the vehicles' wheels fit their bodies, the worlds offer what their
// scenes drive into, and the pedestrian stands within its joints' human ranges.

#include "assets/KBQ.h"
#include "assets/KBX.h"
#include "foundation/Log.h"
#include "foundation/Quaternion.h"
#include "multibody/MultiBody.h"
#include "renderer/ImageMan.h"
#include "renderer/Shader.h"
#include "renderer/ShaderMan.h"
#include "renderer/ShaderParser.h"
#include "sim/Simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{

constexpr double Pi = 3.14159265358979323846;
const std::string DataDir = TEST_BINARY_DIR "/bin/data/";

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

/// Log lines written since line `from` that report a failure.
std::vector<std::string> FailuresSince(int32_t from)
{
    std::vector<std::string> found;
    for (int32_t i = from; i < LogLineCount(); ++i)
    {
        const std::string line = LogLine(i);
        for (const char* word : {"failed", "not found", "incomplete", "too large", "dropped"})
            if (line.find(word) != std::string::npos)
            {
                found.push_back(line);
                break;
            }
    }
    return found;
}

Ptr<Surface> LoadMesh(const std::string& name)
{
    const int32_t mark = LogLineCount();
    Ptr<Surface> surface;
    EXPECT_TRUE(ReadKBX(Wide(DataDir + name).c_str(), surface)) << name;
    EXPECT_EQ(FailuresSince(mark), std::vector<std::string>{}) << name;
    return surface;
}

// ---- geometry helpers -------------------------------------------------------------------------

using Key = std::tuple<long long, long long, long long>;

Key PositionKey(const Vector3& p)
{
    return {std::llround(p.x * 1e6), std::llround(p.y * 1e6), std::llround(p.z * 1e6)};
}

/// The directed edges (compared by position) that are not matched by as many edges run the other
/// way: none for a surface made of closed, consistently wound solids. A solid may be coloured by
/// several parts, so the count is over the whole surface.
int UnbalancedEdges(const Surface& s)
{
    std::map<std::pair<Key, Key>, int> count;
    for (const auto& face : s.faces)
    {
        const int32_t corner[3] = {face.a, face.b, face.c};
        for (int k = 0; k < 3; ++k)
        {
            const Key a = PositionKey(s.vertices[corner[k]].position);
            const Key b = PositionKey(s.vertices[corner[(k + 1) % 3]].position);
            if (a < b)
                ++count[{a, b}];
            else if (b < a)
                --count[{b, a}];
        }
    }
    return static_cast<int>(
        std::count_if(count.begin(), count.end(), [](const auto& e) { return e.second != 0; }));
}

/// Enclosed volume (m³) of each group of faces joined through shared positions; all positive when
/// every solid faces outwards.
std::vector<double> ComponentVolumes(const Surface& s)
{
    std::map<Key, int> node;
    std::vector<int> parent;
    auto find = [&](int i)
    {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    std::vector<int> faceNode(static_cast<size_t>(s.faces.count));
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        const int32_t corner[3] = {s.faces[f].a, s.faces[f].b, s.faces[f].c};
        int first = -1;
        for (const int32_t c : corner)
        {
            const auto [it, added] =
                node.emplace(PositionKey(s.vertices[c].position), static_cast<int>(parent.size()));
            if (added)
                parent.push_back(it->second);
            const int root = find(it->second);
            if (first < 0)
                first = root;
            else
                parent[root] = find(first);
        }
        faceNode[static_cast<size_t>(f)] = first;
    }
    std::map<int, double> volume;
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        const Vector3& a = s.vertices[s.faces[f].a].position;
        const Vector3& b = s.vertices[s.faces[f].b].position;
        const Vector3& c = s.vertices[s.faces[f].c].position;
        volume[find(faceNode[static_cast<size_t>(f)])] += Dot(a, Cross(b, c)) / 6.0;
    }
    std::vector<double> result;
    for (const auto& [root, v] : volume)
        result.push_back(v);
    return result;
}

/// Ray parameter t of the nearest face hit by origin + t·direction (t > 0), and the hit face; t < 0
/// when nothing is hit.
struct Hit
{
    double t = -1.0;
    int32_t face = -1;
};

/// Distance along direction at which the ray from origin meets face f; -1 when it misses.
double FaceHit(const Surface& s, int32_t f, const Vector3& origin, const Vector3& direction)
{
    const Vector3& a = s.vertices[s.faces[f].a].position;
    const Vector3 e1 = s.vertices[s.faces[f].b].position - a;
    const Vector3 e2 = s.vertices[s.faces[f].c].position - a;
    const Vector3 p = Cross(direction, e2);
    const double det = Dot(e1, p);
    if (std::fabs(det) < 1e-14)
        return -1.0;
    const Vector3 q = origin - a;
    const double u = Dot(q, p) / det;
    const Vector3 r = Cross(q, e1);
    const double v = Dot(direction, r) / det;
    const double t = Dot(e2, r) / det;
    if (u < 0.0 || v < 0.0 || u + v > 1.0 || t <= 1e-9)
        return -1.0;
    return t;
}

Hit CastRay(const Surface& s, const Vector3& origin, const Vector3& direction)
{
    Hit best;
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        const double t = FaceHit(s, f, origin, direction);
        if (t >= 0.0 && (best.t < 0.0 || t < best.t))
            best = {t, f};
    }
    return best;
}

/// Every face the ray from origin along the unit direction crosses within length, nearest first.
std::vector<Hit> HitsAlong(const Surface& s, const Vector3& origin, const Vector3& direction, double length)
{
    std::vector<Hit> hits;
    for (int32_t f = 0; f < s.faces.count; ++f)
    {
        const double t = FaceHit(s, f, origin, direction);
        if (t >= 0.0 && t <= length)
            hits.push_back({t, f});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
    return hits;
}

/// Inside a closed surface: an odd number of crossings along a slightly tilted ray (so that it never
/// runs along an edge of the regular meshes).
bool Inside(const Surface& s, const Vector3& p)
{
    const Vector3 direction = Normalize({0.123, 0.271, 1.0});
    int crossings = 0;
    Vector3 origin = p;
    for (int guard = 0; guard < 1000; ++guard)
    {
        const Hit hit = CastRay(s, origin, direction);
        if (hit.t < 0.0)
            break;
        ++crossings;
        origin = origin + direction * (hit.t + 1e-7);
    }
    return crossings % 2 == 1;
}

std::string ShaderOfFace(const Surface& s, int32_t face)
{
    for (const auto& part : s.parts)
        if (face >= part.firstFace && face < part.firstFace + part.faceCount)
        {
            const std::wstring name = part.GetShaderName();
            return std::string(name.begin(), name.end());
        }
    return {};
}

/// Height of the world's surface under (x, y) and the shader of the face hit there.
std::pair<double, std::string> GroundAt(const Surface& world, double x, double y)
{
    const Hit hit = CastRay(world, {x, y, 50.0}, {0.0, 0.0, -1.0});
    if (hit.t < 0.0)
        return {-1e9, ""};
    return {50.0 - hit.t, ShaderOfFace(world, hit.face)};
}

void Bounds(const Surface& s, Vector3& lo, Vector3& hi)
{
    lo = {1e300, 1e300, 1e300};
    hi = {-1e300, -1e300, -1e300};
    for (const auto& v : s.vertices)
    {
        lo = {std::min(lo.x, v.position.x), std::min(lo.y, v.position.y), std::min(lo.z, v.position.z)};
        hi = {std::max(hi.x, v.position.x), std::max(hi.y, v.position.y), std::max(hi.z, v.position.z)};
    }
}

const std::vector<std::string> MeshFiles = {
    "mesh/car000.kbx", "mesh/car001.kbx", "mesh/car005.kbx",  "mesh/car008.kbx", "mesh/car009.kbx",
    "mesh/car010.kbx", "mesh/car012.kbx", "mesh/ramp001.kbx", "mesh/world1.kbx", "mesh/world3.kbx",
    "mesh/world4.kbx", "mesh/world5.kbx", "mesh/world6.kbx",  "mesh/world7.kbx", "mesh/world8.kbx"};

} // namespace

// ---- meshes -------------------------------------------------------------------------------------

class MeshFile : public ::testing::TestWithParam<std::string>
{
};

TEST_P(MeshFile, ReadsBackAsClosedOutwardSolids)
{
    const Ptr<Surface> mesh = LoadMesh(GetParam());
    ASSERT_TRUE(mesh);
    ASSERT_GT(mesh->faces.count, 0);
    for (const auto& part : mesh->parts)
        EXPECT_GT(part.faceCount, 0) << GetParam();
    EXPECT_EQ(UnbalancedEdges(*mesh), 0) << GetParam();
    for (const double volume : ComponentVolumes(*mesh))
        EXPECT_GT(volume, 0.0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Data, MeshFile, ::testing::ValuesIn(MeshFiles),
                         [](const auto& info)
                         {
                             std::string name = info.param.substr(5);
                             return name.substr(0, name.find('.'));
                         });

// ---- vehicles -----------------------------------------------------------------------------------

namespace
{

/// A vehicle as a scene sets it up: its body box, where its axles are and how big its wheels are.
struct VehicleSetup
{
    std::string file;
    double length, width, height; ///< body size (m)
    double clearance;             ///< underside above the ground (m)
    double frontOverhang;         ///< body ahead of the first axle (m)
    std::vector<double> axles;    ///< axle x in the car frame (m)
    double track, radius, tyreWidth;
    bool passengerCar;
};

std::ostream& operator<<(std::ostream& out, const VehicleSetup& v)
{
    return out << v.file << " with front overhang " << v.frontOverhang;
}

} // namespace

class Vehicle : public ::testing::TestWithParam<VehicleSetup>
{
};

// Placed as the car places its mesh (the mesh box stretched onto the body, its front the overhang
// ahead of the first axle, its underside at the clearance), no tyre reaches into the body.
TEST_P(Vehicle, WheelsFitUnderTheBody)
{
    const VehicleSetup& v = GetParam();
    const Ptr<Surface> mesh = LoadMesh(v.file);
    ASSERT_TRUE(mesh);
    Vector3 lo, hi;
    Bounds(*mesh, lo, hi);
    const Vector3 scale{v.length / (hi.x - lo.x), v.width / (hi.y - lo.y),
                        (v.height - v.clearance) / (hi.z - lo.z)};
    Surface body(*mesh);
    for (auto& vertex : body.vertices)
    {
        const Vector3 p = vertex.position - hi;
        // Ground frame: z from the ground, x in the car frame.
        vertex.position = {p.x * scale.x + v.axles[0] + v.frontOverhang, p.y * scale.y + 0.5 * v.width,
                           p.z * scale.z + v.height};
    }
    const double r = v.radius - 0.01; // a centimetre for the faceting of both
    for (const double axle : v.axles)
        for (const double side : {0.5 * v.track, -0.5 * v.track})
            for (const double dy : {-0.5 * v.tyreWidth, 0.0, 0.5 * v.tyreWidth})
                for (int k = 0; k <= 12; ++k)
                {
                    const double a = Pi * k / 12.0;
                    const Vector3 tyre{axle + r * std::cos(a), side + 0.98 * dy, v.radius + r * std::sin(a)};
                    EXPECT_FALSE(Inside(body, tyre)) << v << ": tyre point " << tyre.x << ", " << tyre.y
                                                     << ", " << tyre.z << " inside the body";
                }
}

// The parts the shader file colours by role.
TEST_P(Vehicle, HasItsNamedParts)
{
    const VehicleSetup& v = GetParam();
    const Ptr<Surface> mesh = LoadMesh(v.file);
    ASSERT_TRUE(mesh);
    std::set<std::string> names;
    for (int32_t f = 0; f < mesh->faces.count; f += 1)
        names.insert(ShaderOfFace(*mesh, f));
    const std::vector<std::string> roles =
        v.passengerCar
            ? std::vector<std::string>{"cab", "glass", "front light", "back light", "bumper", "index"}
            : std::vector<std::string>{"cab", "back light", "bumper", "index"};
    for (const auto& role : roles)
        EXPECT_TRUE(names.count(role)) << v.file << " has no part \"" << role << "\"";
    if (v.passengerCar)
    {
        EXPECT_GT(mesh->faces.count, 2000) << v.file << " should be a detailed body, not a box";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, Vehicle,
    ::testing::Values(
        // The crash scenes put the saloon 0.6 m behind its front, tests 1 to 7 the other one 0.83 m.
        VehicleSetup{"mesh/car009.kbx", 4.1, 1.71, 1.2, 0.26, 0.6, {1.12, -1.42}, 1.47, 0.31, 0.17, true},
        VehicleSetup{"mesh/car000.kbx", 4.1, 1.71, 1.2, 0.26, 0.83, {1.12, -1.42}, 1.47, 0.31, 0.17, true},
        VehicleSetup{"mesh/car001.kbx", 4.38, 1.71, 1.2, 0.26, 0.6, {1.12, -1.42}, 1.47, 0.31, 0.17, true},
        VehicleSetup{"mesh/car001.kbx", 4.38, 1.71, 1.2, 0.26, 0.83, {1.12, -1.42}, 1.47, 0.31, 0.17, true},
        VehicleSetup{"mesh/car010.kbx", 4.1, 1.71, 1.5, 0.26, 0.6, {1.12, -1.42}, 1.47, 0.31, 0.17, true},
        // Truck tractor and semi-trailers (type 2 axles: 0.97 and 1.31 m behind it).
        VehicleSetup{"mesh/car005.kbx", 4.78, 2.71, 3.2, 0.95, 0.6, {0.97, -0.34}, 2.1, 0.375, 0.22, false},
        VehicleSetup{"mesh/car008.kbx", 7.96, 2.5, 3.77, 0.5, 4.5, {0.97, -0.34}, 2.1, 0.375, 0.22, false},
        VehicleSetup{"mesh/car012.kbx", 7.96, 2.5, 3.77, 0.6, 3.63, {0.97, -0.34}, 2.1, 0.375, 0.22, false},
        // The small trailer made of the box semi-trailer, and the rollover dolly.
        VehicleSetup{"mesh/car008.kbx", 3.0, 1.72, 1.1, 0.6, 1.5, {0.97}, 1.48, 0.13, 0.21, false},
        VehicleSetup{"mesh/ramp001.kbx", 6.0, 4.0, 2.3, 0.2, 0.8, {1.12, -2.88}, 4.1, 0.2, 0.4, false}));

// The dolly's deck falls at 25° towards its front, the tilt its passenger car starts with.
TEST(DataFiles, DollyDeckIsTiltedBy25Degrees)
{
    const Ptr<Surface> mesh = LoadMesh("mesh/ramp001.kbx");
    ASSERT_TRUE(mesh);
    const Hit a = CastRay(*mesh, {1.0, 0.0, 10.0}, {0.0, 0.0, -1.0});
    const Hit b = CastRay(*mesh, {2.0, 0.0, 10.0}, {0.0, 0.0, -1.0});
    ASSERT_GE(a.t, 0.0);
    ASSERT_GE(b.t, 0.0);
    EXPECT_NEAR(std::atan(b.t - a.t) * 180.0 / Pi, 25.0, 0.1);
}

// ---- worlds -------------------------------------------------------------------------------------

// Where the scenes set their bodies down the ground is flat at z = 0.
TEST(DataFiles, WorldsAreFlatAtZeroWhereTheScenesStart)
{
    const std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> starts = {
        {"mesh/world1.kbx", {{0, 0}, {0, 2}, {5, 0}, {5, -10}}},
        {"mesh/world3.kbx",
         {{20.67, -0.33},
          {15.5, -0.35},
          {-45.76, -14.44},
          {-40.78, -13.01},
          {-6.84, -3.23},
          {-12.84, -3.93}}},
        {"mesh/world4.kbx",
         {{0, 0}, {7.17, -0.56}, {5.09, 1.55}, {6.46, -2.89}, {-4.39, -0.56}, {-2.91, 0.96}, {21.39, -5.3}}},
        {"mesh/world5.kbx",
         {{16.52, -0.04}, {-15.02, -0.56}, {20.67, -0.33}, {-35.07, 7.09}, {-20.03, 3.36}, {-31.11, -2.08}}},
        {"mesh/world6.kbx", {{-6.86, -0.13}}},
        {"mesh/world7.kbx", {{7.06, 2.30}}},
        {"mesh/world8.kbx", {{3.03, -9.72}, {0, 5}}}};
    for (const auto& [file, points] : starts)
    {
        const Ptr<Surface> world = LoadMesh(file);
        ASSERT_TRUE(world);
        for (const auto& [x, y] : points)
            EXPECT_NEAR(GroundAt(*world, x, y).first, 0.0, 1e-9) << file << " at " << x << ", " << y;
    }
}

// World 4: a car sliding sideways from x = 7 runs with its wheels onto high-grip "pole" strips and then
// with its sill into a kerb lower than a car's underside, while the pedestrian and the cube stand on
// plain asphalt and poles ring the square.
TEST(DataFiles, World4TripsTheSlidingCarOnStripsAndAKerb)
{
    const Ptr<Surface> world = LoadMesh("mesh/world4.kbx");
    ASSERT_TRUE(world);
    // The sliding car's wheels: heading +y at x = 7.17, axles 1.12 ahead and 1.42 behind y = -0.56.
    for (const double y : {-0.56 + 1.12, -0.56 - 1.42})
        for (const double x : {6.2, 5.5, 5.0})
            EXPECT_EQ(GroundAt(*world, x, y).second, "pole") << x << ", " << y;
    // The kerb spans the car's length (4.1 m about y = -0.56) with a vertical face near x = 3.45.
    for (double y = -0.56 - 2.05; y <= -0.56 + 2.05; y += 0.25)
    {
        const auto [top, shader] = GroundAt(*world, 3.40, y);
        EXPECT_EQ(shader, "pole") << y;
        EXPECT_GT(top, 0.1) << y;
        EXPECT_LT(top, 0.26) << y; // a car's underside
        EXPECT_NEAR(GroundAt(*world, 3.50, y).first, 0.0, 1e-9) << y;
    }
    // Just below the asphalt's top only the kerb's own two faces are crossed: no seam of the ground
    // lies at its foot to push a sill that dips in there back out of the kerb's face.
    std::vector<std::string> crossed;
    for (const Hit& hit : HitsAlong(*world, {2.5, -0.56, -0.05}, {1.0, 0.0, 0.0}, 2.0))
        crossed.push_back(ShaderOfFace(*world, hit.face));
    EXPECT_EQ(crossed, std::vector<std::string>({"pole", "pole"}));
    // Room for the pedestrian and the 1 m cube at the origin.
    for (const double x : {-0.8, 0.0, 0.8})
        for (const double y : {-0.8, 0.0, 0.8})
        {
            const auto [z, shader] = GroundAt(*world, x, y);
            EXPECT_NEAR(z, 0.0, 1e-9) << x << ", " << y;
            EXPECT_EQ(shader, "asphalt") << x << ", " << y;
        }
    // The braked car that slides into the cube starts past the strips: along its wheels' paths the
    // only high-grip ground is the raised kerb.
    for (const auto& [x, y] :
         std::vector<std::pair<double, double>>{{4.82, 0.24}, {3.78, 1.28}, {6.61, 2.03}, {5.57, 3.07}})
        for (double dx = 0.0; dx <= 4.0; dx += 0.25)
        {
            const auto [z, shader] = GroundAt(*world, x - dx, y);
            if (shader == "pole")
            {
                EXPECT_GT(z, 0.1) << x - dx << ", " << y;
            }
        }
    int poles = 0;
    for (const auto& part : world->parts)
        poles += part.ShaderNameEquals(L"pole") ? part.faceCount : 0;
    EXPECT_GT(poles, 200);
}

// World 5: at least 130 m of road for the trucks along y = -0.35, and a kicker under the left wheels
// of the car that comes from x = 16.5 at y = -0.04 heading -x: flush at its foot and steep at its lip,
// which stands above the car's underside (0.26 m). The car's right wheels pass beside it, the trucks'
// wheels (track 2.1 m) straddle it and their undersides clear it.
TEST(DataFiles, World5HasALongRoadAndAKickerTheTrucksStraddle)
{
    const Ptr<Surface> world = LoadMesh("mesh/world5.kbx");
    ASSERT_TRUE(world);
    for (double x = -110.0; x <= 25.0; x += 2.5)
        for (const double y : {-0.35 - 1.05, -0.35 + 1.05})
        {
            const auto [z, shader] = GroundAt(*world, x, y);
            EXPECT_NEAR(z, 0.0, 1e-9) << x << ", " << y;
            EXPECT_EQ(shader, "road") << x << ", " << y;
        }
    const double carLeft = -0.04 - 0.735; // heading -x the car's left is at -y
    const double carRight = -0.04 + 0.735;
    auto kicker = [&](double x) { return GroundAt(*world, x, carLeft).first; };
    EXPECT_NEAR(kicker(1.61), 0.0, 1e-9);
    EXPECT_LT((kicker(1.0) - kicker(1.5)) / 0.5, std::tan(10.0 * Pi / 180.0));
    EXPECT_GT(kicker(0.01), 0.4);
    EXPECT_GT((kicker(0.01) - kicker(0.11)) / 0.1, std::tan(30.0 * Pi / 180.0));
    EXPECT_EQ(GroundAt(*world, 0.01, carLeft).second, "wall");
    for (double x = -0.5; x <= 2.0; x += 0.1)
        for (const double y : {carRight, 0.3})
            EXPECT_NEAR(GroundAt(*world, x, y).first, 0.0, 1e-9) << x << ", " << y;
    // Lower than the semi-trailer's underside (0.5 m).
    Vector3 lo, hi;
    Bounds(*world, lo, hi);
    EXPECT_LT(hi.z, 0.5);
}

// Worlds 6 and 7: a wall or barrier stands in the path of the low-speed cars near the origin, and
// world 8 has a ditch and a bank across the sliding car's path.
TEST(DataFiles, ObstaclesStandInThePathsOfTheirScenes)
{
    const Ptr<Surface> world6 = LoadMesh("mesh/world6.kbx");
    const Ptr<Surface> world7 = LoadMesh("mesh/world7.kbx");
    const Ptr<Surface> world8 = LoadMesh("mesh/world8.kbx");
    ASSERT_TRUE(world6 && world7 && world8);
    const Hit wall = CastRay(*world6, {-6.86, -0.13, 0.5}, {1.0, 0.0, 0.0});
    ASSERT_GE(wall.t, 0.0);
    EXPECT_NEAR(-6.86 + wall.t, 0.0, 0.7);
    EXPECT_EQ(ShaderOfFace(*world6, wall.face), "wall");
    const Hit barrier = CastRay(*world7, {7.06, 2.30, 0.4}, Normalize({-1.0, -0.18, 0.0}));
    ASSERT_GE(barrier.t, 0.0);
    EXPECT_LT(barrier.t, 8.0);
    EXPECT_EQ(ShaderOfFace(*world7, barrier.face), "wall");
    double lowest = 0.0, highest = 0.0;
    for (double y = -9.72; y <= 0.0; y += 0.05)
    {
        const double z = GroundAt(*world8, 3.03, y).first;
        lowest = std::min(lowest, z);
        highest = std::max(highest, z);
    }
    EXPECT_LT(lowest, -0.3);
    EXPECT_GT(highest, 0.3); // above the car's underside (0.26 m)
}

// World 3: poles along the roads, none on the lanes the trucks and cars drive.
TEST(DataFiles, World3HasPolesBesideItsRoads)
{
    const Ptr<Surface> world = LoadMesh("mesh/world3.kbx");
    ASSERT_TRUE(world);
    for (double x = -35.0; x <= 21.0; x += 1.0)
        EXPECT_EQ(GroundAt(*world, x, -0.34).second, "road") << x;
    for (double s = -5.0; s <= 35.0; s += 1.0)
    {
        const double x = -40.78 + s * std::cos(16.0 * Pi / 180.0);
        const double y = -13.01 + s * std::sin(16.0 * Pi / 180.0);
        EXPECT_EQ(GroundAt(*world, x, y).second, "road") << x << ", " << y;
    }
    int poles = 0;
    for (const auto& part : world->parts)
        poles += part.ShaderNameEquals(L"pole") ? part.faceCount : 0;
    EXPECT_GT(poles, 500);
}

// ---- the pedestrian -----------------------------------------------------------------------------

namespace
{

/// Which limits of a joint are reached (0 for none and for ball joints).
int32_t LimitState(const JointRecord& joint)
{
    if (joint.kind == JointKind::Hinge)
        return joint.HingeLimitState(nullptr);
    if (joint.kind == JointKind::TwoAxis)
        return joint.TwoAxisLimitState(nullptr, nullptr);
    return 0;
}

struct Figure
{
    Ptr<Simulation> world{new Simulation};
    MultiBody* pedestrian = nullptr;

    Figure()
    {
        const int32_t mark = LogLineCount();
        pedestrian = world->AddMultiBody();
        pedestrian->SetDefinition(Wide(DataDir + "multibody/pedestrian.def").c_str());
        EXPECT_EQ(FailuresSince(mark), std::vector<std::string>{});
    }
};

} // namespace

TEST(DataFiles, PedestrianStandsOnItsFeetWithAnatomicalMasses)
{
    Figure figure;
    MultiBody& p = *figure.pedestrian;
    ASSERT_EQ(p.parts.count, 16);
    EXPECT_EQ(p.joints.count, 15);
    double mass = 0.0, lowest = 1e9, highest = -1e9;
    for (const auto& part : p.parts)
    {
        mass += part.body->mass.mass;
        lowest = std::min(lowest, part.position.z - part.size[2]);
        highest = std::max(highest, part.position.z + part.size[2]);
    }
    EXPECT_NEAR(mass, 75.0, 1.0);
    EXPECT_NEAR(lowest, 0.0, 1e-9);
    EXPECT_NEAR(highest, 1.75, 0.03);
    // Standing, every joint is inside its range and its two anchors meet.
    for (const auto& joint : p.joints)
    {
        EXPECT_EQ(LimitState(joint), 0);
        const Vector3 a = joint.bodyA->position + joint.bodyA->rotation * joint.anchorA;
        const Vector3 b = joint.bodyB->position + joint.bodyB->rotation * joint.anchorB;
        EXPECT_LT(Length(a - b), 1e-9);
    }
}

namespace
{

/// A turn of one part of the standing figure and whether a person can make it.
struct Motion
{
    const char* what;
    int joint;    ///< index in the definition's joint order
    Vector3 axis; ///< world axis the second part turns about
    double degrees;
    bool human;
};

std::ostream& operator<<(std::ostream& out, const Motion& m)
{
    return out << m.what;
}

} // namespace

class PedestrianMotion : public ::testing::TestWithParam<Motion>
{
};

// The joints allow what a body does and stop what it cannot: the signs of the ranges are right.
TEST_P(PedestrianMotion, StaysWithinHumanRanges)
{
    const Motion& m = GetParam();
    Figure figure;
    ASSERT_GT(figure.pedestrian->joints.count, m.joint);
    const JointEntry& joint = figure.pedestrian->joints[m.joint];
    Body& second = *joint.bodyB;
    const double half = 0.5 * m.degrees * Pi / 180.0;
    const Vector3 axis = Normalize(m.axis) * std::sin(half);
    second.orientation = Quaternion{axis.x, axis.y, axis.z, std::cos(half)} * second.orientation;
    second.UpdateDerived();
    const int32_t state = LimitState(joint);
    if (m.human)
        EXPECT_EQ(state, 0) << m.what << " should be allowed";
    else
        EXPECT_NE(state, 0) << m.what << " should be stopped";
}

INSTANTIATE_TEST_SUITE_P(
    Data, PedestrianMotion,
    ::testing::Values(Motion{"left knee bends 100 degrees", 10, UnitY, 100.0, true},
                      Motion{"left knee bends forwards", 10, UnitY, -30.0, false},
                      Motion{"right knee bends 100 degrees", 13, UnitY, 100.0, true},
                      Motion{"left elbow bends 110 degrees", 4, UnitY, -110.0, true},
                      Motion{"left elbow bends backwards", 4, UnitY, 30.0, false},
                      Motion{"left hip lifts the knee 90 degrees", 9, UnitY, -90.0, true},
                      Motion{"left hip stretches 45 degrees back", 9, UnitY, 45.0, false},
                      Motion{"left leg spreads 30 degrees outwards", 9, UnitX, 30.0, true},
                      Motion{"left leg crosses 40 degrees inwards", 9, UnitX, -40.0, false},
                      Motion{"right leg spreads 30 degrees outwards", 12, UnitX, -30.0, true},
                      Motion{"right leg crosses 40 degrees inwards", 12, UnitX, 40.0, false},
                      Motion{"left ankle points the toes 30 degrees down", 11, UnitY, 30.0, true},
                      Motion{"left ankle lifts the toes 40 degrees", 11, UnitY, -40.0, false},
                      Motion{"lower back bends 25 degrees forwards", 0, UnitY, 25.0, true},
                      Motion{"lower back bends 40 degrees backwards", 0, UnitY, -40.0, false},
                      Motion{"head nods 40 degrees", 2, UnitY, 40.0, true},
                      Motion{"head tilts 60 degrees sideways", 2, UnitX, 60.0, false}));

// Given a nudge, the figure topples under gravity onto the ground plane of an empty world and comes to
// rest without coming apart: no part sinks into the ground, the joints' anchors separate by no more
// than the joints' position correction lets them while the figure hits the ground (about a centimetre
// at the wrists and the neck) and meet again once it lies still.
TEST(DataFiles, PedestrianFallsWithoutComingApart)
{
    Figure figure;
    MultiBody& p = *figure.pedestrian;
    ASSERT_EQ(p.parts.count, 16);
    p.SetPosition({0.0, 0.0, 0.0});
    p.SetVelocity({0.6, 0.0, 0.0});
    const int32_t mark = LogLineCount();
    figure.world->Rewind(0.0);
    auto widestGap = [&]
    {
        double widest = 0.0;
        for (const auto& joint : p.joints)
        {
            const Vector3 a = joint.bodyA->position + joint.bodyA->rotation * joint.anchorA;
            const Vector3 b = joint.bodyB->position + joint.bodyB->rotation * joint.anchorB;
            widest = std::max(widest, Length(a - b));
        }
        return widest;
    };
    // Kinetic and potential energy of the figure (J), the ground at z = 0.
    auto energy = [&]
    {
        double sum = 0.0;
        for (const auto& part : p.parts)
        {
            const Body& body = *part.body;
            sum += body.Energy(body.velocity, body.angularVelocity) +
                   body.mass.mass * figure.world->gravity * body.position.z;
        }
        return sum;
    };
    const double start = energy();
    double widest = 0.0, lowestCentre = 1e9, fastest = 0.0, gained = -1e9;
    const int steps = static_cast<int>(3.0 / figure.world->timeStep);
    for (int step = 0; step < steps; ++step)
    {
        figure.world->Step();
        widest = std::max(widest, widestGap());
        gained = std::max(gained, energy() - start);
        for (const auto& part : p.parts)
        {
            lowestCentre = std::min(lowestCentre, part.body->position.z);
            fastest = std::max(fastest, Length(part.body->velocity));
        }
    }
    EXPECT_EQ(FailuresSince(mark), std::vector<std::string>{});
    // The joints hold while the figure spins down and its hands and head strike the ground.
    EXPECT_LT(widest, 0.005);
    // Falling and landing only lose energy (a thousandth of the start, which is mostly the height).
    EXPECT_LT(gained, 1e-3 * start);
    EXPECT_GT(lowestCentre, 0.0);
    EXPECT_LT(fastest, 8.0); // a fall from 1.75 m reaches about 6 m/s
    // At the end it lies on the ground in one piece, the head down and nothing moving much any more.
    EXPECT_LT(widestGap(), 0.001);
    EXPECT_LT(p.parts[3].body->position.z, 0.4);
    double speed = 0.0;
    for (const auto& part : p.parts)
        speed = std::max(speed, Length(part.body->velocity));
    EXPECT_LT(speed, 0.5);
}

// The skin named by the definition is read with it, has a bone per part and binds every vertex to
// the part it covers.
TEST(DataFiles, PedestrianSkinFollowsItsParts)
{
    Figure figure;
    MultiBody& p = *figure.pedestrian;
    ASSERT_TRUE(p.skin);
    const SkinnedSurface& skin = *p.skin;
    ASSERT_EQ(skin.boneIds.count, p.parts.count);
    for (int32_t i = 0; i < skin.boneIds.count; ++i)
        EXPECT_EQ(skin.boneIds[i], i);
    ASSERT_EQ(skin.skin.count, skin.vertices.count);
    EXPECT_EQ(UnbalancedEdges(skin), 0);
    for (const double volume : ComponentVolumes(skin))
        EXPECT_GT(volume, 0.0);
    int misplaced = 0;
    for (int32_t i = 0; i < skin.skin.count; ++i)
    {
        const SkinVertex& v = skin.skin[i];
        const double w3 = 1.0 - v.w0 - v.w1 - v.w2;
        for (const double w : {v.w0, v.w1, v.w2, w3})
            ASSERT_TRUE(w >= -1e-12 && w <= 1.0 + 1e-12) << "vertex " << i;
        EXPECT_LT(Length(v.rest - skin.vertices[i].position), 1e-12);
        // The vertex lies within its main bone's part grown by 40 %.
        const PartEntry& part = p.parts[v.s[0]];
        const Vector3 d = v.rest - part.position;
        const double e = part.size[3];
        const double f = std::pow(std::fabs(d.x) / (1.4 * part.size[0]), e) +
                         std::pow(std::fabs(d.y) / (1.4 * part.size[1]), e) +
                         std::pow(std::fabs(d.z) / (1.4 * part.size[2]), e);
        misplaced += f > 1.0 ? 1 : 0;
    }
    EXPECT_EQ(misplaced, 0);
    Vector3 lo, hi;
    Bounds(skin, lo, hi);
    EXPECT_NEAR(lo.z, 0.0, 1e-9);
}

// ---- shaders and images ---------------------------------------------------------------------------

namespace
{

/// The shader file as the renderer reads it, with its images (pixels only, no GL).
struct LoadedShaders
{
    ImageMan images;
    ShaderMan shaders{images};
    LightColours lights;

    LoadedShaders()
    {
        images.directory = Wide(TEST_BINARY_DIR "/bin/");
        images.maxTextureSize = 4096;
        const int32_t mark = LogLineCount();
        ShaderParser(Wide(DataDir + "shaders/default.shd").c_str(), images.directory.c_str(), shaders,
                     lights);
        EXPECT_EQ(FailuresSince(mark), std::vector<std::string>{});
    }

    /// The shader of that name, or null when the file does not define it.
    const Shader* Get(const std::string& name)
    {
        const Shader* shader = shaders.Find(Wide(name).c_str());
        return shader == shaders.Default() ? nullptr : shader;
    }
};

std::set<std::string> NamedByData()
{
    std::set<std::string> named;
    auto add = [&](const Surface& surface)
    {
        for (const auto& part : surface.parts)
        {
            const std::wstring name = part.GetShaderName();
            named.insert(std::string(name.begin(), name.end()));
        }
    };
    for (const auto& mesh : MeshFiles)
    {
        const Ptr<Surface> surface = LoadMesh(mesh);
        if (surface)
            add(*surface);
    }
    Ptr<SkinnedSurface> skin;
    EXPECT_TRUE(ReadKBQ(Wide(DataDir + "multibody/pedestrian.kbq").c_str(), skin));
    if (skin)
        add(*skin);
    return named;
}

} // namespace

// Every part of every mesh and of the skin names a shader of the file, and so do the sky box, the grid,
// the wheels, the tyre marks, the shadows, the overlap surface and the logo; each does its job.
TEST(DataFiles, ShaderFileDefinesEveryShaderTheDataAndTheRendererName)
{
    LoadedShaders file;
    std::set<std::string> named = NamedByData();
    named.insert({"default", "sky_up", "sky_dn", "sky_lf", "sky_rt", "sky_bk", "sky_fr", "grid", "wheel",
                  "track", "shadow", "deformation", "logo"});
    for (const auto& name : named)
        EXPECT_NE(file.Get(name), nullptr) << "no shader \"" << name << "\"";
    for (const char* face : {"sky_up", "sky_dn", "sky_lf", "sky_rt", "sky_bk", "sky_fr"})
    {
        const Shader* sky = file.Get(face);
        ASSERT_NE(sky, nullptr);
        EXPECT_EQ(sky->kind, Shader::Sky) << face;
        EXPECT_EQ(sky->depthWrite, 0) << face;
        EXPECT_EQ(sky->cull, Shader::CullNone) << face; // seen from inside
    }
    const Shader* grid = file.Get("grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->kind, Shader::Grid);
    EXPECT_EQ(grid->depthWrite, 0); // the worlds' ground at the same height covers it
    EXPECT_EQ(grid->tcgen, Shader::TexGenPlaneWorld);
    for (const char* ground : {"ground", "asphalt", "road"})
    {
        ASSERT_NE(file.Get(ground), nullptr);
        EXPECT_EQ(file.Get(ground)->kind, Shader::Ground) << ground;
        EXPECT_EQ(file.Get(ground)->shadowReceive, 1) << ground;
    }
    for (const char* caster : {"cab", "wheel", "skin", "shirt", "pole"})
        EXPECT_EQ(file.Get(caster)->shadowCast, 1) << caster;
    EXPECT_EQ(file.Get("track")->kind, Shader::Track);
    for (const char* seeThrough : {"glass", "track", "deformation", "logo"})
        EXPECT_EQ(file.Get(seeThrough)->transparent, 1) << seeThrough;
    EXPECT_LT(file.Get("shadow")->solid[3], 1.0);
}

// The images decode, have power-of-two sides (so no resampling blurs them) and look like what they
// are: the sky fades from blue above to haze at the horizon, the grid and the logo are partly clear.
TEST(DataFiles, ImagesDecodeAndLookTheirPart)
{
    LoadedShaders file;
    ASSERT_GE(file.images.Count(), 10);
    for (int32_t k = 0; k < file.images.Count(); ++k)
    {
        const Image& image = *file.images.At(k);
        const std::string name(image.name.begin(), image.name.end());
        ASSERT_NE(image.pixels, nullptr) << name;
        const int w = image.width, h = image.height;
        int fileWidth = 0, fileHeight = 0;
        {
            // The texture has the file's own sides when those are powers of two.
            std::FILE* f = std::fopen((TEST_BINARY_DIR "/bin/" + name).c_str(), "rb");
            ASSERT_NE(f, nullptr) << name;
            unsigned char header[24];
            ASSERT_EQ(std::fread(header, 1, 24, f), 24u);
            std::fclose(f);
            fileWidth = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
            fileHeight = header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
        }
        EXPECT_EQ(w, fileWidth) << name;
        EXPECT_EQ(h, fileHeight) << name;
        auto at = [&](int x, int y, int channel)
        { return (image.pixels[y * w + x] >> (8 * channel)) & 0xFF; };
        int clear = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                clear += at(x, y, 3) < 128 ? 1 : 0;
        const bool side = name.find("sky_") != std::string::npos && name.find("_up") == std::string::npos &&
                          name.find("_dn") == std::string::npos;
        if (side)
        {
            // The top row (the face's upper edge) is bluer than the row just above the horizon.
            auto blueness = [&](int y)
            {
                double sum = 0.0;
                for (int x = 0; x < w; ++x)
                    sum += static_cast<double>(at(x, y, 2)) - at(x, y, 0);
                return sum / w;
            };
            EXPECT_GT(blueness(0), blueness(h / 2 - 2) + 20.0) << name;
        }
        if (name.find("grid") != std::string::npos || name.find("logo") != std::string::npos)
        {
            EXPECT_GT(clear, w * h / 4) << name;
            EXPECT_LT(clear, w * h) << name;
        }
        else
        {
            EXPECT_EQ(clear, 0) << name;
        }
    }
}
