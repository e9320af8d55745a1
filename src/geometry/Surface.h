#pragma once

#include "foundation/Array.h"
#include "foundation/Matrix4.h"
#include "foundation/RefCounted.h"
#include "foundation/Vector3.h"
#include "foundation/Vector4.h"
#include "geometry/SurfacePart.h"

#include <cstddef>
#include <cstdint>

class Renderer;

/// A vertex of a surface: position and unit normal in surface coordinates.
struct SurfaceVertex
{
    Vector3 position; ///< (m)
    Vector3 normal;   ///< unit normal, the normalised sum of the normals of the faces using the vertex
};

/// A texture coordinate pair.
struct SurfaceTexCoord
{
    double u = 0.0;
    double v = 0.0;
};

/// A triangle over the surface's texture coordinates; face i of the surface has texture face i.
struct SurfaceTexFace
{
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
};

/// A triangle over the surface's vertices, counter-clockwise seen from outside.
struct SurfaceFace
{
    /// Bits of flags. The low three mark drawn polygon edges (not diagonals of split quads); the
    /// silhouette pass ORs in the edge's mark (8, 16, 32, plus 128 for a reversed edge) when the edge is
    /// a silhouette, and sets Culled for a face turned away or outside the view.
    enum Flag : int32_t
    {
        EdgeAB = 1,
        EdgeBC = 2,
        EdgeCA = 4,
        SilhouetteAB = 8,
        SilhouetteBC = 16,
        SilhouetteCA = 32,
        Culled = 64,
        Reversed = 128,
        DrawnEdges = EdgeAB | EdgeBC | EdgeCA,
    };

    int32_t a = 0; ///< vertex indices
    int32_t b = 0;
    int32_t c = 0;
    int32_t flags = 0; ///< Flag bits
    int32_t mark = 0;  ///< per-face mark; scenes mark the faces a collision query found
    Vector3 normal;    ///< unit face normal
};

/// One side of a triangle in the sorted edge list: the entries of one vertex pair are adjacent.
struct SurfaceEdge
{
    int32_t low = 0;  ///< smaller vertex index
    int32_t high = 0; ///< larger vertex index
    int32_t face = 0; ///< owning face
    /// 8, 16 or 32 for the face's side ab, bc or ca; plus the face's drawn-edge flag of that side
    /// (1, 2 or 4); plus 128 when the face runs the side from high to low.
    int32_t bits = 0;
};

static_assert(sizeof(SurfaceVertex) == 48 && sizeof(SurfaceTexCoord) == 16 && sizeof(SurfaceTexFace) == 12);
static_assert(sizeof(SurfaceFace) == 48 && offsetof(SurfaceFace, normal) == 24);
static_assert(sizeof(SurfaceEdge) == 16);

/// Triangle mesh shared by meshes, markers, readers, generators and the renderer library.
///
/// The renderer library reads the arrays and updatedThisFrame directly and calls Update (slot 1) and
/// DrawCustomPart (slot 2), so member order and virtual slots are fixed.
///
/// All surfaces share one scratch array of projected vertices for the silhouette pass. It gets a
/// capacity of at least 100 when the first surface is created and is released with the last one.
/// Surfaces and the scratch array belong to one thread at a time.
class Surface : public RefCounted
{
public:
    /// Update flags; Update runs the set ones in the order face normals, vertex normals, edges,
    /// silhouettes.
    enum UpdateFlag : int32_t
    {
        UpdateEdges = 1,
        UpdateSilhouettes = 2,
        UpdateVertexNormals = 4,
        UpdateFaceNormals = 8,
        UpdateAll = 15,
    };

    Surface();
    /// Copies the six arrays element by element.
    Surface(const Surface& other);
    Surface& operator=(const Surface&) = delete;
    ~Surface() override;

    /// Recomputes derived data for the set flags. Silhouettes are marked for the view matrix view
    /// (clip = (p, 1) view; identity when null) and need at least 3 vertices and 1 face.
    virtual void Update(int32_t flags, const Matrix4* view = nullptr);
    /// Draws a part whose customDraw is 0 or more, with that number and the part's object-to-world
    /// transform. A plain surface draws nothing.
    virtual void DrawCustomPart(Renderer* renderer, int32_t part, const Matrix4& transform);

    /// Appends other placed by the row-vector transform (positions only; normals are recomputed),
    /// offsetting its indices and part ranges, then runs Update(UpdateAll). False when it failed on the
    /// way ("... Surface::Add failed" is logged); what was appended until then stays.
    bool Add(const Surface& other, const Matrix4& transform);
    /// Sets every face's mark to mark.
    void SetFaceMarks(int32_t mark);
    /// For entries start, start + step, ... of faceIndices, marks the face of that index with mark.
    /// Nothing for a null array or a step below 1; entries before 0 and face indices out of range are
    /// skipped.
    void MarkFaces(int32_t mark, const Array<int32_t>* faceIndices, int32_t start, int32_t step);

    /// Number of surfaces alive.
    static int32_t LiveCount() { return liveCount; }
    /// The shared projected vertices (x, y, z, w clip coordinates) of the last silhouette pass.
    static const Array<Vector4>& ProjectedVertices();

    Array<SurfaceVertex> vertices;    ///< positions and vertex normals
    Array<SurfaceTexCoord> texCoords; ///< texture coordinates
    Array<SurfaceFace> faces;         ///< triangles over vertices
    Array<SurfaceTexFace> texFaces;   ///< triangles over texCoords, one per face
    Array<SurfaceEdge> edges;         ///< three entries per face, sorted by (low, high)
    Array<SurfacePart> parts;         ///< separately drawn face and vertex ranges
    uint8_t updatedThisFrame = 0;     ///< cleared and set by the renderer within one frame

    static constexpr int32_t MinimumScratchCapacity = 100; ///< projected vertices kept while surfaces live

private:
    void ComputeFaceNormals();
    void ComputeVertexNormals();
    void BuildEdges();
    void MarkSilhouettes(const Matrix4& view);
    bool AppendPlaced(const Surface& other, const Matrix4& transform);

    static void OnCreated();
    static void OnDestroyed();

    static Array<Vector4>& Scratch();

    static int32_t liveCount;
};
