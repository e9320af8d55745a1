#include "body/Body.h"

#include "body/CollisionQuery.h"
#include "foundation/Log.h"
#include "multibody/JointRecord.h"
#include "sim/HistorySpan.h"
#include "sim/Simulation.h"

#include <algorithm>
#include <cmath>

namespace
{

/// Grid points per side of the underside are bounded by the step of 2 % of the box's extent; the cap
/// only matters for boxes whose extent is not a finite number.
constexpr int32_t MaxGroundSamples = 1000;

Vector3 PlacePoint(const Vector3& p, const Matrix4& m)
{
    return TransformPoint(p, m).Xyz();
}

/// Positions first ... last are finite and ascending.
bool IsAscending(const double* positions, int32_t first, int32_t last)
{
    for (int32_t i = first; i <= last; ++i)
    {
        if (!std::isfinite(positions[i]) || (i > first && positions[i] < positions[i - 1]))
            return false;
    }
    return true;
}

void ShareEqually(double total, double* out, int32_t first, int32_t last)
{
    const double share = total / static_cast<double>(last - first + 1);
    for (int32_t i = first; i <= last; ++i)
        out[i] = share;
}

} // namespace

Body::Body(Simulation* world_) : world(world_)
{
    history.Resize(1);
}

Body::~Body()
{
    history.Resize(0, true);
}

double Body::TimeStep() const
{
    return world ? world->timeStep : 0.0;
}

void Body::Reset(double t)
{
    try
    {
        int32_t n = 1;
        if (!Is(BodyFlags::Fixed) && world)
            n = std::max(world->stepCount, 1);
        // Keeps the records that exist and the storage: a rewind inside the run reloads from them.
        if (!history.Resize(n, false))
            return;
        validUntil = t;
        const int32_t k = world ? world->StepIndexAt(t) : 0;
        const BodyState& start = history[std::clamp(k - 1, 0, history.count - 1)];
        position = start.position;
        orientation = start.orientation;
        velocity = start.velocity;
        angularVelocity = start.angularVelocity;
        UpdateDerived();
        force = Vector3();
        torque = Vector3();
    }
    catch (...)
    {
        // A failed reset leaves the accumulators as they were; the world goes on.
    }
}

void Body::RecordState()
{
    if (!world)
        return;
    const int32_t k = world->stepIndex;
    if (k < 1 || k >= history.count)
        return;
    const BodyState& previous = history[k - 1];
    BodyState& record = history[k];
    record.time = world->time;
    record.pathLength = Length(position - previous.position) + previous.pathLength;
    record.position = position;
    record.orientation = orientation;
    record.velocity = velocity;
    record.angularVelocity = angularVelocity;
}

void Body::AddForces()
{
    // Euler's equations in the world frame: dL/dt = τ − ω × Iw ω, and −ω × L = L × ω.
    const Vector3 angularMomentum = worldInertia * angularVelocity;
    torque += Cross(angularMomentum, angularVelocity);
}

void Body::Integrate()
{
    const double h = TimeStep();
    // Semi-implicit Euler: velocities first, then the pose with the new velocities.
    velocity += (force * h) / mass.mass;
    angularVelocity += (worldInverseInertia * torque) * h;
    position += velocity * h;

    // q̇ = ½ (ω, 0) ⊗ q
    const Vector3& w = angularVelocity;
    const Quaternion& q = orientation;
    const Quaternion rate(
        0.5 * (q.w * w.x + w.y * q.z - w.z * q.y), 0.5 * (q.w * w.y + w.z * q.x - w.x * q.z),
        0.5 * (q.w * w.z + w.x * q.y - w.y * q.x), -0.5 * (w.x * q.x + w.y * q.y + w.z * q.z));
    orientation = Normalize(orientation + rate * h);
    UpdateDerived();
    force = Vector3();
    torque = Vector3();
}

void Body::PlaceOnGround()
{
    if (!world || history.count == 0)
        return;
    const double top = world->HighestFixedZ() + 1.0;
    const Vector3 p0 = history[0].position;
    const Vector3 above(p0.x, p0.y, top);
    const double yaw = QuatToEuler(history[0].orientation).z;
    const BoundingBox box = GetBoundingBox();
    const Vector3 lo = box.Min();
    const Vector3 hi = box.Max();
    const Vector3 down(0.0, 0.0, -1.0);

    // Roll and pitch from the ground under the four corners of the underside, the box turned by yaw only.
    const Matrix4 yawed = transform * RotationZ(yaw) * Translation(above);
    Vector3 corners[4] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}};
    for (Vector3& corner : corners)
    {
        corner = PlacePoint(corner, yawed);
        JointRecord hit;
        if (world->CastRay(corner, down, &hit, 0, true))
            corner.z -= hit.distance;
    }
    const Vector3 ex = (corners[1] - corners[0]) + (corners[2] - corners[3]);
    const Vector3 ey = (corners[3] - corners[0]) + (corners[2] - corners[1]);
    const Vector3 tilt = QuatToEuler(QuatFromMatrix(FrameFromAxes(ex, ey)));
    const Quaternion placed = QuatFromEuler(tilt.x, tilt.y, yaw);
    history[0].orientation = placed;
    position = history[0].position;
    orientation = placed;
    UpdateDerived();

    // Height: the underside sampled on a grid, lowered onto the highest ground beneath it.
    const double step = std::max(((hi.x - lo.x) + (hi.y - lo.y)) * 0.02, 1e-6);
    const Matrix4 tilted = transform * PoseMatrix(placed, above);
    double nearest = -1.0;
    for (int32_t i = 0; i < MaxGroundSamples && lo.x + i * step <= hi.x; ++i)
    {
        for (int32_t j = 0; j < MaxGroundSamples && lo.y + j * step <= hi.y; ++j)
        {
            JointRecord hit;
            const Vector3 sample = PlacePoint({lo.x + i * step, lo.y + j * step, lo.z}, tilted);
            if (world->CastRay(sample, down, &hit, 0, true) && (nearest < 0.0 || hit.distance < nearest))
                nearest = hit.distance;
        }
    }
    double height;
    if (nearest >= 0.0)
    {
        height = top - nearest;
    }
    else
    {
        const BoundingBox enclosing(box, transform * PoseMatrix(placed, Vector3()));
        height = -(enclosing.centre.z - enclosing.size.z * 0.5);
    }
    position.z = height;
    history[0].position.z = height;
}

Matrix4 Body::GetTransform(double time) const
{
    const BodyState state = StateAt(time);
    return transform * PoseMatrix(state.orientation, state.position);
}

void Body::SetPosition(const Vector3& p)
{
    if (history.count > 0)
        history[0].position = p;
}

Vector3 Body::GetPosition() const
{
    return history.count > 0 ? history[0].position : Vector3();
}

void Body::SetRotation(const Vector3& eulerAngles)
{
    if (history.count > 0)
        history[0].orientation = QuatFromEuler(eulerAngles.x, eulerAngles.y, eulerAngles.z);
}

Vector3 Body::GetRotation() const
{
    return history.count > 0 ? QuatToEuler(history[0].orientation) : Vector3();
}

void Body::SetVelocity(const Vector3& v)
{
    if (history.count > 0)
        history[0].velocity = v;
}

Vector3 Body::GetVelocity() const
{
    return history.count > 0 ? history[0].velocity : Vector3();
}

void Body::SetAngularVelocity(const Vector3& w)
{
    if (history.count > 0)
        history[0].angularVelocity = w;
}

BodyState Body::StateAt(double t) const
{
    if (history.count == 0 || t <= UnsetValue)
    {
        BodyState live;
        live.position = position;
        live.orientation = orientation;
        live.velocity = velocity;
        live.angularVelocity = angularVelocity;
        return live;
    }
    const auto [k, fraction] = HistorySpanAt(world, t, history.count);
    if (fraction <= 0.0)
        return history[k];
    // The next record itself, not a + (b − a)·1, which need not round back to b.
    if (fraction >= 1.0)
        return history[k + 1];
    const BodyState& a = history[k];
    const BodyState& b = history[k + 1];
    BodyState s;
    s.time = a.time + (b.time - a.time) * fraction;
    s.pathLength = a.pathLength + (b.pathLength - a.pathLength) * fraction;
    s.position = a.position + (b.position - a.position) * fraction;
    s.orientation = Slerp(a.orientation, b.orientation, fraction);
    s.velocity = a.velocity + (b.velocity - a.velocity) * fraction;
    s.angularVelocity = a.angularVelocity + (b.angularVelocity - a.angularVelocity) * fraction;
    return s;
}

void Body::UpdateDerived()
{
    rotation = QuatToMatrix3(orientation);
    rotationTranspose = Transpose(rotation);
    Inverse3(rotation, &rotationInverse);
    worldInertia = (rotation * mass.inertia) * rotationTranspose;
    worldInverseInertia = (rotation * mass.inverseInertia) * rotationTranspose;
}

Vector3 Body::PointVelocity(const Vector3& p) const
{
    return velocity + Cross(angularVelocity, p - position);
}

Vector3 Body::LocalPointVelocity(const Vector3& p) const
{
    return velocity + Cross(angularVelocity, rotation * p);
}

void Body::ApplyImpulse(const Vector3& impulse, const Vector3& p)
{
    velocity += impulse / mass.mass;
    angularVelocity += worldInverseInertia * Cross(p - position, impulse);
}

double Body::Energy(const Vector3& v, const Vector3& w) const
{
    return 0.5 * (mass.mass * Dot(v, v) + Dot(w, worldInertia * w));
}

namespace
{

void SetDiagonal(MassProperties& properties, double m, double ixx, double iyy, double izz)
{
    properties.mass = m;
    properties.centreOffset = Vector3();
    properties.inertia.m[0][0] = ixx;
    properties.inertia.m[1][1] = iyy;
    properties.inertia.m[2][2] = izz;
    Inverse3(properties.inertia, &properties.inverseInertia);
}

} // namespace

void Body::SetSphere(double m, double r)
{
    const double i = 0.4 * m * r * r;
    SetDiagonal(mass, m, i, i, i);
}

double SuperellipsoidInertiaFactor(double p)
{
    // Fitted to the inertia of superellipsoids between the ellipsoid (p = 2, 1/5) and the box (1/3).
    return (0.1526728810309952 - std::log(p) / std::pow(p, 2.182717899995552)) * 0.8733268962628075 + 0.2;
}

void Body::SetSuperellipsoid(double m, double a, double b, double c, double p)
{
    const double k = SuperellipsoidInertiaFactor(p);
    SetDiagonal(mass, m, k * m * (b * b + c * c), k * m * (a * a + c * c), k * m * (a * a + b * b));
}

void Body::SetBox(double m, double a, double b, double c)
{
    SetDiagonal(mass, m, m * (b * b + c * c) / 12.0, m * (a * a + c * c) / 12.0, m * (a * a + b * b) / 12.0);
}

void Body::SetVehicleYaw(double m, double length, double wheelbase)
{
    const double izz = 0.1269 * m * length * wheelbase;
    SetDiagonal(mass, m, 0.3 * izz, izz, izz);
}

void Body::SetVehicleBox(double m, double length, double width)
{
    const double izz = m * (length * length + width * width) / 12.0;
    SetDiagonal(mass, m, m * width * width / 6.0, izz, izz);
}

Matrix3 ShiftMatrix(const Vector3& r)
{
    return {r.y * r.y + r.z * r.z, -r.x * r.y, -r.x * r.z, -r.x * r.y,
            r.x * r.x + r.z * r.z, -r.y * r.z, -r.x * r.z, -r.y * r.z,
            r.x * r.x + r.y * r.y};
}

Matrix3 CrossMatrix(const Vector3& r, bool transposed)
{
    const Matrix3 cross(0.0, -r.z, r.y, r.z, 0.0, -r.x, -r.y, r.x, 0.0);
    return transposed ? Transpose(cross) : cross;
}

void DistributeFGrecurse(const double* positions, int32_t count, double total, double pivot, double* out,
                         int32_t first, int32_t last)
{
    try
    {
        if (!positions || !out || first < 0 || last >= count || first > last ||
            !IsAscending(positions, first, last))
        {
            LogFailure(L"DistributeFGrecurse");
            return;
        }
        if (first == last)
        {
            out[first] = total;
            return;
        }
        // Points at one position carry their load together: no lever separates them.
        if (positions[first] == positions[last])
        {
            ShareEqually(total, out, first, last);
            return;
        }
        // The sorted range splits at the first point at or beyond the pivot.
        int32_t split = first;
        while (split <= last && positions[split] < pivot)
            ++split;
        if (split == first || split > last)
        {
            // All on one side: split the range at its middle instead. Between two neighbouring doubles
            // the middle may round onto the lower one; the upper one still splits them.
            double middle = (positions[first] + positions[last]) * 0.5;
            if (!(middle > positions[first]))
                middle = positions[last];
            DistributeFGrecurse(positions, count, total, middle, out, first, last);
            return;
        }
        // Lever rule about the pivot: each group acts at the middle of its range, and the group nearer
        // the pivot carries more. Both distances cannot vanish: the lower middle lies below the pivot.
        const double centreBelow = (positions[split - 1] + positions[first]) * 0.5;
        const double centreAbove = (positions[last] + positions[split]) * 0.5;
        const double distanceBelow = std::fabs(centreBelow - pivot);
        const double distanceAbove = std::fabs(centreAbove - pivot);
        const double sum = distanceBelow + distanceAbove;
        DistributeFGrecurse(positions, count, total * distanceAbove / sum, centreBelow, out, first,
                            split - 1);
        DistributeFGrecurse(positions, count, total * distanceBelow / sum, centreAbove, out, split, last);
    }
    catch (...)
    {
        LogFailure(L"DistributeFGrecurse");
    }
}

void DistributeFG(const double* positions, int32_t count, double total, double pivot, double* out)
{
    if (count <= 0 || !positions || !out)
        return;
    DistributeFGrecurse(positions, count, total, pivot, out, 0, count - 1);
}

bool ImpactPointAndNormal(CollisionQuery& query, const Body* bodyA, const Body* bodyB, Vector3& point,
                          Vector3& normal, bool collect, bool extra)
{
    return query.ImpactPointAndNormal(bodyA ? &bodyA->position : nullptr, bodyB ? &bodyB->position : nullptr,
                                      point, normal, collect, extra);
}
