#include "body/CarriedFace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace collision
{

/// What PlaneClearlyOff reads of a face (corners c, bounds low ... high), found once per face instead
/// of once per node.
FacePlane PlaneOf(const Vector3 c[3], const Vector3& low, const Vector3& high)
{
    const Vector3 e0 = c[1] - c[0];
    const Vector3 e1 = c[2] - c[1];
    const Vector3 e2 = c[0] - c[2];
    FacePlane plane;
    plane.corner = c[0];
    plane.normal = Cross(e0, e1);
    plane.magnitude = std::max({std::fabs(low.x), std::fabs(low.y), std::fabs(low.z), std::fabs(high.x),
                                std::fabs(high.y), std::fabs(high.z)});
    plane.normalTerm = Length(plane.normal) * 1e-6;
    const double longest = std::sqrt(std::max({Dot(e0, e0), Dot(e1, e1), Dot(e2, e2)}));
    plane.roundingTerm = 1e3 * std::numeric_limits<double>::epsilon() * longest;
    return plane;
}

namespace
{

struct CarriedFaces
{
    Array<CarriedFace> faces;
    uint32_t generation = 0;
};

CarriedFaces& CarriedFaceCache()
{
    thread_local CarriedFaces cache;
    return cache;
}

} // namespace

/// Starts a query whose B surface has faceCount faces. Without the storage for them the query carries
/// every corner itself (an empty span).
CarriedFaceSpan BeginCarriedFaces(int32_t faceCount)
{
    CarriedFaces& cache = CarriedFaceCache();
    if (cache.faces.count < faceCount && !cache.faces.Resize(faceCount, false))
        return {nullptr, 0, 0};
    if (++cache.generation == 0)
    {
        for (CarriedFace& face : cache.faces)
            face.generation = 0;
        cache.generation = 1;
    }
    return {cache.faces.data, cache.faces.count, cache.generation};
}

} // namespace collision
