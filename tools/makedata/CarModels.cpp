// The vehicles. Every model is made at the size the scenes give it, standing on z = 0 with its length
// along x (front towards +x) and centred in x and y; the car scales its mesh's bounding box onto its
// body anyway, so what matters is where the wheel arches sit relative to the front.

#include "Models.h"
#include "MonotoneCurve.h"

#include "geometry/Generators.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{

constexpr double Pi = 3.14159265358979323846;

// Paint colours of the bodies (the "cab" shader is white; the part colour is the paint).
constexpr Colour Red{0.78, 0.10, 0.08, 1.0};
constexpr Colour Blue{0.12, 0.28, 0.62, 1.0};
constexpr Colour Green{0.16, 0.45, 0.25, 1.0};
constexpr Colour Silver{0.72, 0.74, 0.76, 1.0};
constexpr Colour Orange{0.92, 0.48, 0.08, 1.0};
constexpr Colour Cream{0.92, 0.90, 0.84, 1.0};
constexpr Colour Yellow{0.95, 0.78, 0.10, 1.0};

/// The parts every vehicle is coloured by.
struct VehicleParts
{
    int cab, glass, frontLight, backLight, bumper, index, chassis;
};

VehicleParts MakeParts(MeshBuilder& mesh, const Colour& paint)
{
    return {mesh.Part(L"cab", paint), mesh.Part(L"glass"),  mesh.Part(L"front light"),
            mesh.Part(L"back light"), mesh.Part(L"bumper"), mesh.Part(L"index"),
            mesh.Part(L"chassis")};
}

/// A cylinder from the engine's generator, its axis along axis (0: x, 1: y, 2: z), centred at centre.
void AddCylinder(MeshBuilder& mesh, int part, const Vector3& centre, int axis, double radius, double length,
                 int segments, const std::string& what)
{
    const Ptr<Surface> cylinder = CreateConeSurface(radius, radius, length, segments, 1, true, true, true);
    if (!cylinder)
        throw std::runtime_error(what + ": no cylinder");
    Matrix4 turn;
    if (axis == 0)
        turn = RotationY(0.5 * Pi);
    else if (axis == 1)
        turn = RotationX(-0.5 * Pi);
    mesh.Add(part, *cylinder, turn * Translation(centre), what);
}

/// A superellipsoid from the engine's generator (half sizes, exponent), centred at centre.
void AddRoundedBox(MeshBuilder& mesh, int part, const Vector3& centre, const Vector3& half, double exponent,
                   int segments, int rings, const std::string& what)
{
    const Ptr<Surface> shape =
        CreateEllipsoidSurface(half.x, half.y, half.z, exponent, segments, rings, true);
    if (!shape)
        throw std::runtime_error(what + ": no superellipsoid");
    mesh.Add(part, *shape, Translation(centre), what);
}

void AddBox(MeshBuilder& mesh, int part, const Vector3& lo, const Vector3& hi, const std::string& what)
{
    mesh.Add(BoxPiece(lo, hi, part), what);
}

/// A box and its mirror image across y = 0 (lo.y and hi.y given for the left side, y > 0).
void AddBoxPair(MeshBuilder& mesh, int part, const Vector3& lo, const Vector3& hi, const std::string& what)
{
    AddBox(mesh, part, lo, hi, what);
    AddBox(mesh, part, {lo.x, -hi.y, lo.z}, {hi.x, -lo.y, hi.z}, what);
}

// ---------------------------------------------------------------------------------------------------
// Passenger cars: one lofted body whose quads are sorted into parts by where they lie.

struct PassengerCarShape
{
    const char* name;
    double length;     ///< (m)
    double width;      ///< (m)
    double height;     ///< top of the roof above the ground (m)
    double clearance;  ///< underside above the ground (m)
    double frontAxle;  ///< first axle behind the front end (m)
    double wheelbase;  ///< (m)
    double archRadius; ///< wheel radius 0.31 m plus room for travel, steering and overhang choices (m)
    std::vector<Point2> roofLine; ///< (distance behind the front, height) of the top, front to rear (m)
    double beltHeight;            ///< lower edge of the side windows (m)
    double windscreenBase;        ///< distances behind the front (m)
    double roofFront;
    double roofRear;
    double rearWindowBase;
    double sideWindowEnd; ///< rear end of the side glass (m behind the front)
    double pillarB;       ///< centre of the door pillar (m behind the front)
    double headlightLow;  ///< height band of the headlights (m)
    double headlightHigh;
    double taillightLow; ///< height band of the tail lights (m)
    double taillightHigh;
    double bumperTop; ///< top of both bumpers (m)
    Colour paint;
};

constexpr double ArchWidth = 0.30;  ///< outer band of the width cut away by the arches (m)
constexpr double FrontTaper = 0.45; ///< length over which the plan narrows at the front (m)
constexpr double RearTaper = 0.30;  ///< at the rear (m)
constexpr int HalfRing = 20;        ///< segments of the half cross-section

/// The left half of the cross-section at one station, bottom centre to top centre (y, z).
std::vector<Point2> HalfSection(const PassengerCarShape& s, double d, double top, double halfWidth)
{
    const double endDistance = std::min(d, s.length - d);
    const double lift = 0.06 * std::pow(std::max(0.0, 1.0 - endDistance / 0.35), 2.0);
    const double bottom = s.clearance + lift;
    double arch = bottom + 0.002;
    for (const double axle : {s.frontAxle, s.frontAxle + s.wheelbase})
    {
        const double dx = d - axle;
        if (std::fabs(dx) < s.archRadius)
            arch = std::max(arch, s.clearance + std::sqrt(s.archRadius * s.archRadius - dx * dx));
    }
    const double room = top - arch;
    if (room < 0.03)
        throw std::runtime_error(std::string(s.name) + ": the body is too thin over an arch");
    const double rb = std::min(0.05, 0.25 * room);
    const double rt = std::min(0.08, 0.30 * room);
    const double lowerTop = arch + rb;
    const double upperTop = top - rt;
    const double span = upperTop - lowerTop;
    const double belt = std::clamp(s.beltHeight, lowerTop + 0.15 * span, upperTop - 0.15 * span);
    const double w = halfWidth;
    const double wTop = w - 0.45 * (upperTop - belt); // tumblehome of the window zone
    const double inner = w - ArchWidth;
    std::vector<Point2> h;
    h.push_back({0.0, bottom});
    h.push_back({0.5 * inner, bottom});
    h.push_back({inner, bottom});
    h.push_back({inner, arch});
    h.push_back({w - rb, arch});
    for (int k = 1; k <= 3; ++k)
    {
        const double a = -0.5 * Pi + k * Pi / 8.0;
        h.push_back({w - rb + rb * std::cos(a), arch + rb + rb * std::sin(a)});
    }
    h.push_back({w, lowerTop});
    h.push_back({w, 0.5 * (lowerTop + belt)});
    h.push_back({w, belt});
    for (int k = 1; k <= 2; ++k)
        h.push_back({w + (wTop - w) * k / 3.0, belt + (upperTop - belt) * k / 3.0});
    h.push_back({wTop, upperTop});
    for (int k = 1; k <= 3; ++k)
    {
        const double a = k * Pi / 8.0;
        h.push_back({wTop - rt + rt * std::cos(a), upperTop + rt * std::sin(a)});
    }
    const double roofEdge = wTop - rt;
    h.push_back({roofEdge, top});
    h.push_back({roofEdge * 2.0 / 3.0, top});
    h.push_back({roofEdge / 3.0, top});
    h.push_back({0.0, top});
    if (static_cast<int>(h.size()) != HalfRing + 1)
        throw std::logic_error("cross-section point count");
    return h;
}

double PlanFactor(const PassengerCarShape& s, double d)
{
    auto taper = [](double e, double length, double least)
    {
        if (e >= length)
            return 1.0;
        const double u = 1.0 - e / length;
        return least + (1.0 - least) * std::pow(1.0 - std::pow(u, 2.5), 1.0 / 2.5);
    };
    return std::min(taper(d, FrontTaper, 0.62), taper(s.length - d, RearTaper, 0.70));
}

std::vector<double> Stations(const PassengerCarShape& s)
{
    std::vector<double> d;
    for (double x = 0.0; x < s.length; x += 0.1)
        d.push_back(x);
    for (int j = 0; j <= 6; ++j)
    {
        const double c = 1.0 - std::cos(0.5 * Pi * j / 6.0);
        d.push_back(FrontTaper * c);
        d.push_back(s.length - RearTaper * c);
    }
    for (const double axle : {s.frontAxle, s.frontAxle + s.wheelbase})
        for (int j = 0; j <= 12; ++j)
            d.push_back(axle + s.archRadius * std::cos(Pi * j / 12.0));
    for (const double key : {s.windscreenBase, s.roofFront, s.roofRear, s.rearWindowBase, s.sideWindowEnd,
                             s.windscreenBase + 0.12, s.pillarB - 0.05, s.pillarB + 0.05})
        d.push_back(key);
    d.push_back(s.length);
    std::sort(d.begin(), d.end());
    std::vector<double> kept;
    for (const double x : d)
    {
        if (x < 0.0 || x > s.length)
            continue;
        if (!kept.empty() && x - kept.back() < 0.012)
        {
            if (x == s.length)
                kept.back() = x; // the ends stay exact
            continue;
        }
        kept.push_back(x);
    }
    return kept;
}

Ptr<Surface> BuildPassengerCar(const PassengerCarShape& s)
{
    MeshBuilder mesh;
    const VehicleParts part = MakeParts(mesh, s.paint);
    const MonotoneCurve roof(s.roofLine);
    // Rings from the rear (d = length) to the front (d = 0), so that x grows along the loft.
    std::vector<double> stations = Stations(s);
    std::reverse(stations.begin(), stations.end());
    std::vector<std::vector<Vector3>> rings;
    std::vector<std::vector<Point2>> halves;
    for (const double d : stations)
    {
        const double x = 0.5 * s.length - d;
        const auto half = HalfSection(s, d, roof(d), 0.5 * s.width * PlanFactor(s, d));
        std::vector<Vector3> ring;
        for (int k = 0; k <= HalfRing; ++k)
            ring.push_back({x, half[k].x, half[k].y});
        for (int k = HalfRing - 1; k >= 1; --k)
            ring.push_back({x, -half[k].x, half[k].y});
        rings.push_back(std::move(ring));
        halves.push_back(half);
    }
    auto classify = [&](int i, int k)
    {
        const int kn = (k + 1) % (2 * HalfRing);
        const int hk = k <= HalfRing ? k : 2 * HalfRing - k;
        const int hn = kn <= HalfRing ? kn : 2 * HalfRing - kn;
        const int segment = std::min(hk, hn);
        const double d = 0.5 * (stations[i] + stations[i + 1]);
        const Vector3 centre = (rings[i][k] + rings[i][kn] + rings[i + 1][k] + rings[i + 1][kn]) * 0.25;
        const double y = std::fabs(centre.y);
        const double z = centre.z;
        if (segment <= 3)
            return part.chassis; // floor, arch edges and the insides of the arches
        if (d < 0.22 && z > s.headlightLow && z < s.headlightHigh)
            return y > 0.5 * s.width - 0.10 ? part.index : (y > 0.30 ? part.frontLight : part.bumper);
        if (d < 0.30 && z < s.bumperTop)
            return part.bumper;
        if (d > s.length - 0.20 && z > s.taillightLow && z < s.taillightHigh && y > 0.35)
            return part.backLight;
        if (d > s.length - 0.20 && z > s.taillightLow - 0.05 && z <= s.taillightLow && y > 0.62)
            return part.index;
        if (d > s.length - 0.30 && z < s.bumperTop)
            return part.bumper;
        if (segment >= 17)
        {
            if (d > s.windscreenBase + 0.02 && d < s.roofFront)
                return part.glass;
            if (d > s.roofRear && d < s.rearWindowBase - 0.02)
                return part.glass;
        }
        if (segment >= 10 && segment <= 14 && d > s.windscreenBase + 0.12 && d < s.sideWindowEnd &&
            std::fabs(d - s.pillarB) > 0.05)
            return part.glass;
        return part.cab;
    };
    mesh.Add(LoftPiece(rings, classify, part.bumper, part.bumper), s.name);
    return mesh.Build();
}

// The four passenger cars. Heights are above the ground, distances behind the front (m).

PassengerCarShape Saloon009()
{
    return {.name = "car009 saloon",
            .length = 4.10,
            .width = 1.71,
            .height = 1.20,
            .clearance = 0.26,
            .frontAxle = 0.60,
            .wheelbase = 2.54,
            .archRadius = 0.42,
            .roofLine = {{0.00, 0.52},
                         {0.08, 0.66},
                         {0.25, 0.75},
                         {0.60, 0.79},
                         {1.30, 0.86},
                         {1.95, 1.16},
                         {2.20, 1.20},
                         {2.85, 1.20},
                         {3.10, 1.16},
                         {3.55, 0.95},
                         {3.90, 0.93},
                         {4.02, 0.88},
                         {4.10, 0.62}},
            .beltHeight = 0.84,
            .windscreenBase = 1.32,
            .roofFront = 1.98,
            .roofRear = 3.08,
            .rearWindowBase = 3.52,
            .sideWindowEnd = 3.10,
            .pillarB = 2.45,
            .headlightLow = 0.54,
            .headlightHigh = 0.68,
            .taillightLow = 0.74,
            .taillightHigh = 0.88,
            .bumperTop = 0.50,
            .paint = Red};
}

PassengerCarShape Saloon000()
{
    return {.name = "car000 saloon",
            .length = 4.10,
            .width = 1.71,
            .height = 1.20,
            .clearance = 0.26,
            .frontAxle = 0.83,
            .wheelbase = 2.54,
            .archRadius = 0.42,
            .roofLine = {{0.00, 0.52},
                         {0.08, 0.67},
                         {0.30, 0.76},
                         {0.83, 0.81},
                         {1.45, 0.87},
                         {2.05, 1.17},
                         {2.30, 1.20},
                         {2.90, 1.20},
                         {3.15, 1.16},
                         {3.55, 0.97},
                         {3.92, 0.95},
                         {4.03, 0.88},
                         {4.10, 0.62}},
            .beltHeight = 0.85,
            .windscreenBase = 1.47,
            .roofFront = 2.08,
            .roofRear = 3.12,
            .rearWindowBase = 3.52,
            .sideWindowEnd = 3.14,
            .pillarB = 2.55,
            .headlightLow = 0.54,
            .headlightHigh = 0.68,
            .taillightLow = 0.76,
            .taillightHigh = 0.90,
            .bumperTop = 0.50,
            .paint = Blue};
}

PassengerCarShape Hatchback001()
{
    return {.name = "car001 hatchback",
            .length = 4.38,
            .width = 1.71,
            .height = 1.20,
            .clearance = 0.26,
            .frontAxle = 0.72,
            .wheelbase = 2.54,
            .archRadius = 0.45, // the scenes put its front axle 0.6 m or 0.83 m behind the front
            .roofLine = {{0.00, 0.52},
                         {0.08, 0.67},
                         {0.30, 0.77},
                         {0.72, 0.81},
                         {1.40, 0.88},
                         {2.05, 1.17},
                         {2.30, 1.20},
                         {3.45, 1.19},
                         {3.75, 1.13},
                         {4.25, 0.98},
                         {4.34, 0.92},
                         {4.38, 0.62}},
            .beltHeight = 0.85,
            .windscreenBase = 1.42,
            .roofFront = 2.08,
            .roofRear = 3.72,
            .rearWindowBase = 4.24,
            .sideWindowEnd = 3.70,
            .pillarB = 2.50,
            .headlightLow = 0.54,
            .headlightHigh = 0.68,
            .taillightLow = 0.74,
            .taillightHigh = 0.92,
            .bumperTop = 0.50,
            .paint = Green};
}

PassengerCarShape Estate010()
{
    return {.name = "car010 estate",
            .length = 4.10,
            .width = 1.71,
            .height = 1.50,
            .clearance = 0.26,
            .frontAxle = 0.60,
            .wheelbase = 2.54,
            .archRadius = 0.42,
            .roofLine = {{0.00, 0.54},
                         {0.08, 0.70},
                         {0.30, 0.80},
                         {0.60, 0.84},
                         {1.30, 0.93},
                         {1.95, 1.42},
                         {2.20, 1.50},
                         {3.80, 1.49},
                         {3.97, 1.42},
                         {4.07, 1.00},
                         {4.10, 0.62}},
            .beltHeight = 0.94,
            .windscreenBase = 1.32,
            .roofFront = 1.98,
            .roofRear = 3.92,
            .rearWindowBase = 4.05,
            .sideWindowEnd = 3.82,
            .pillarB = 2.45,
            .headlightLow = 0.56,
            .headlightHigh = 0.70,
            .taillightLow = 0.80,
            .taillightHigh = 0.96,
            .bumperTop = 0.52,
            .paint = Silver};
}

// ---------------------------------------------------------------------------------------------------
// Trucks. Their bodies sit above the wheels (clearance 0.95 m for the tractor), so they are built of
// boxes, rounded boxes and cylinders kept a few millimetres apart.

Ptr<Surface> BuildTractor()
{
    // 4.78 x 2.71 x 3.2 m, underside at 0.95 m; axles 0.6 m and 1.91 m behind the front.
    MeshBuilder mesh;
    const VehicleParts part = MakeParts(mesh, Orange);
    const double front = 2.39;
    const double rear = -2.39;
    AddRoundedBox(mesh, part.cab, {front - 1.0, 0.0, 2.25}, {1.0, 1.25, 0.95}, 6.0, 48, 24, "tractor cab");
    // Windscreen and side windows, just proud of the cab's flat faces.
    AddBox(mesh, part.glass, {front + 0.004, -1.02, 2.45}, {front + 0.012, 1.02, 3.0}, "tractor windscreen");
    AddBoxPair(mesh, part.glass, {front - 0.85, 1.255, 2.45}, {front - 0.2, 1.262, 2.95},
               "tractor side window");
    AddBox(mesh, part.bumper, {front + 0.004, -0.8, 1.55}, {front + 0.012, 0.8, 2.3}, "tractor grille");
    AddBox(mesh, part.bumper, {front - 0.26, -1.25, 0.95}, {front, 1.25, 1.28}, "tractor bumper");
    AddBoxPair(mesh, part.frontLight, {front + 0.002, 0.70, 1.08}, {front + 0.02, 1.02, 1.2},
               "tractor headlight");
    AddBoxPair(mesh, part.index, {front + 0.002, 1.05, 1.08}, {front + 0.02, 1.22, 1.2}, "tractor indicator");
    AddBoxPair(mesh, part.chassis, {front - 0.35, 1.27, 2.35}, {front - 0.25, 1.355, 2.9}, "tractor mirror");
    // Frame, fifth wheel, tanks, mudguards, exhaust.
    AddBoxPair(mesh, part.chassis, {rear + 0.1, 0.35, 0.95}, {front - 0.28, 0.50, 1.25}, "tractor rail");
    for (const double x : {rear + 0.3, -0.8, 0.2})
        AddBox(mesh, part.chassis, {x, -0.349, 1.0}, {x + 0.1, 0.349, 1.2}, "tractor cross member");
    AddCylinder(mesh, part.chassis, {rear + 1.0, 0.0, 1.32}, 2, 0.45, 0.12, 32, "tractor fifth wheel");
    for (const double side : {1.0, -1.0})
    {
        AddCylinder(mesh, part.chassis, {-0.9, side * 0.85, 1.25}, 0, 0.28, 1.0, 24, "tractor fuel tank");
        AddBox(mesh, part.chassis, {front - 2.35, side > 0 ? 0.88 : -1.24, 0.96},
               {front - 1.45, side > 0 ? 1.24 : -0.88, 1.0}, "tractor mudguard");
    }
    AddCylinder(mesh, part.chassis, {0.3, 1.1, 2.2}, 2, 0.08, 1.8, 16, "tractor exhaust");
    AddBox(mesh, part.bumper, {rear, -1.2, 1.0}, {rear + 0.09, 1.2, 1.15}, "tractor rear bar");
    AddBoxPair(mesh, part.backLight, {rear - 0.015, 0.55, 1.02}, {rear - 0.002, 0.9, 1.13},
               "tractor tail light");
    AddBoxPair(mesh, part.index, {rear - 0.015, 0.92, 1.02}, {rear - 0.002, 1.15, 1.13},
               "tractor rear indicator");
    return mesh.Build();
}

/// Ribbed box van: 7.96 x 2.5 x 3.77 m, underside (legs, bar) at 0.5 m; bogie 4.5 m and 5.81 m behind
/// the front.
Ptr<Surface> BuildBoxTrailer()
{
    MeshBuilder mesh;
    const VehicleParts part = MakeParts(mesh, Cream);
    const double front = 3.98;
    const double rear = -3.98;
    AddBox(mesh, part.cab, {rear + 0.02, -1.22, 1.25}, {front - 0.02, 1.22, 3.75}, "trailer box");
    // Corner posts and ribs stand just off the box faces.
    for (int i = 0; i <= 18; ++i)
    {
        const double x = rear + 0.06 + i * (front - rear - 0.17) / 18.0;
        AddBoxPair(mesh, part.chassis, {x, 1.222, 1.25}, {x + 0.05, 1.25, 3.75}, "trailer rib");
    }
    AddBox(mesh, part.chassis, {rear + 0.02, -1.2, 3.752}, {front - 0.02, 1.2, 3.77}, "trailer roof");
    AddBox(mesh, part.chassis, {front - 0.018, -1.2, 1.27}, {front, 1.2, 3.73}, "trailer front wall");
    AddBox(mesh, part.chassis, {rear, -1.2, 1.27}, {rear + 0.018, 1.2, 3.73}, "trailer doors");
    AddBoxPair(mesh, part.chassis, {rear + 0.1, 0.40, 0.95}, {front - 0.3, 0.55, 1.24}, "trailer rail");
    AddBoxPair(mesh, part.chassis, {front - 1.6, 0.75, 0.5}, {front - 1.45, 0.9, 0.94},
               "trailer landing leg");
    AddBoxPair(mesh, part.chassis, {-2.45, 0.95, 0.86}, {0.05, 1.22, 0.93}, "trailer mudguard");
    AddBoxPair(mesh, part.chassis, {0.3, 1.15, 0.62}, {2.2, 1.22, 0.72}, "trailer side guard");
    AddBox(mesh, part.bumper, {rear + 0.1, -1.1, 0.5}, {rear + 0.25, 1.1, 0.65}, "trailer underrun bar");
    AddBoxPair(mesh, part.chassis, {rear + 0.12, 0.42, 0.66}, {rear + 0.22, 0.53, 0.94}, "trailer bar post");
    AddBoxPair(mesh, part.backLight, {rear - 0.012, 0.70, 1.3}, {rear - 0.002, 1.0, 1.45},
               "trailer tail light");
    AddBoxPair(mesh, part.index, {rear - 0.012, 1.02, 1.3}, {rear - 0.002, 1.15, 1.45},
               "trailer rear indicator");
    for (const double x : {-3.0, -1.0, 1.0, 3.0})
        AddBoxPair(mesh, part.index, {x, 1.252, 1.35}, {x + 0.08, 1.26, 1.42}, "trailer side marker");
    AddBoxPair(mesh, part.frontLight, {front + 0.002, 1.0, 3.55}, {front + 0.012, 1.15, 3.65},
               "trailer marker light");
    return mesh.Build();
}

/// Tank semi-trailer: 7.96 x 2.5 x 3.77 m, underside (legs, bar) at 0.6 m; axles 3.63 m and 4.94 m
/// behind the front.
Ptr<Surface> BuildTankTrailer()
{
    MeshBuilder mesh;
    const VehicleParts part = MakeParts(mesh, Silver);
    const double front = 3.98;
    const double rear = -3.98;
    const double axis = 2.44; // height of the tank's axis (m)
    AddCylinder(mesh, part.cab, {0.0, 0.0, axis}, 0, 1.19, 7.2, 48, "tank shell");
    AddRoundedBox(mesh, part.cab, {3.6 + 0.19, 0.0, axis}, {0.18, 1.15, 1.15}, 2.0, 32, 16,
                  "tank front dome");
    AddRoundedBox(mesh, part.cab, {-3.6 - 0.19, 0.0, axis}, {0.18, 1.15, 1.15}, 2.0, 32, 16,
                  "tank rear dome");
    AddBox(mesh, part.chassis, {-3.0, -0.3, axis + 1.192}, {3.0, 0.3, 3.77}, "tank walkway");
    AddBoxPair(mesh, part.chassis, {rear + 0.1, 0.40, 0.95}, {front - 0.2, 0.55, 1.24}, "tank rail");
    AddBoxPair(mesh, part.chassis, {front - 1.5, 0.75, 0.6}, {front - 1.35, 0.9, 0.94}, "tank landing leg");
    AddBoxPair(mesh, part.chassis, {-1.55, 0.95, 0.86}, {0.95, 1.24, 0.93}, "tank mudguard");
    AddBox(mesh, part.bumper, {rear + 0.1, -1.1, 0.6}, {rear + 0.25, 1.1, 0.75}, "tank underrun bar");
    AddBox(mesh, part.bumper, {rear + 0.1, -1.1, 0.77}, {rear + 0.25, 1.1, 0.93}, "tank light bar");
    AddBoxPair(mesh, part.backLight, {rear + 0.088, 0.65, 0.8}, {rear + 0.098, 0.95, 0.9}, "tank tail light");
    AddBoxPair(mesh, part.index, {rear + 0.088, 0.97, 0.8}, {rear + 0.098, 1.08, 0.9}, "tank rear indicator");
    return mesh.Build();
}

/// The rollover dolly: a braked wedge on four small wheels whose deck falls at 25° towards its front,
/// 6 x 4 x 2.3 m, underside at 0.2 m; axles 0.8 m and 4.8 m behind the front.
Ptr<Surface> BuildDolly()
{
    MeshBuilder mesh;
    const VehicleParts part = MakeParts(mesh, Yellow);
    const double slope = std::tan(25.0 * Pi / 180.0);
    const double lip = 0.25; // deck height at the front edge (m)
    const double deckTop = 2.3;
    const double deckEnd = 3.0 - (deckTop - lip) / slope; // where the deck meets the platform
    // Side profile (x forward, z up) with notches over both axles (x = 2.2 and -1.8).
    const std::vector<Point2> profile = {
        {-3.0, 0.2}, {-2.1, 0.2}, {-2.1, 0.42}, {-1.5, 0.42}, {-1.5, 0.2},        {1.9, 0.2},     {1.9, 0.42},
        {2.5, 0.42}, {2.5, 0.2},  {3.0, 0.2},   {3.0, lip},   {deckEnd, deckTop}, {-3.0, deckTop}};
    mesh.Add(PrismPiece(profile, {0.0, 0.0, 0.0}, UnitX, UnitZ, -1.9, 1.9, part.cab, part.cab),
             "dolly wedge");
    // Side rails along the deck and the platform, standing off the wedge's sides.
    AddBoxPair(mesh, part.chassis, {-3.0, 1.902, 2.0}, {deckEnd, 2.0, 2.3}, "dolly platform rail");
    AddBox(mesh, part.bumper, {3.002, -1.9, 0.2}, {3.06, 1.9, 0.3}, "dolly front bar");
    AddBoxPair(mesh, part.backLight, {-3.012, 1.2, 0.3}, {-3.002, 1.6, 0.42}, "dolly tail light");
    AddBoxPair(mesh, part.index, {-3.012, 1.62, 0.3}, {-3.002, 1.8, 0.42}, "dolly rear indicator");
    return mesh.Build();
}

} // namespace

std::vector<NamedMesh> BuildVehicles()
{
    return {{"mesh/car000.kbx", BuildPassengerCar(Saloon000())},
            {"mesh/car001.kbx", BuildPassengerCar(Hatchback001())},
            {"mesh/car005.kbx", BuildTractor()},
            {"mesh/car008.kbx", BuildBoxTrailer()},
            {"mesh/car009.kbx", BuildPassengerCar(Saloon009())},
            {"mesh/car010.kbx", BuildPassengerCar(Estate010())},
            {"mesh/car012.kbx", BuildTankTrailer()},
            {"mesh/ramp001.kbx", BuildDolly()}};
}
