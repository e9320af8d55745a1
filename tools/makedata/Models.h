#pragma once

#include "MeshBuilder.h"

#include "foundation/Ptr.h"
#include "geometry/SkinnedSurface.h"
#include "geometry/Surface.h"

#include <string>
#include <vector>

/// A mesh to be written, under its file name relative to the data directory.
struct NamedMesh
{
    std::string file; ///< e.g. "mesh/car009.kbx"
    Ptr<Surface> surface;
};

/// The vehicles: four passenger cars, a truck tractor, two semi-trailers and the rollover dolly.
std::vector<NamedMesh> BuildVehicles();

/// The fixed worlds of the scenes, ground top at z = 0.
std::vector<NamedMesh> BuildWorlds();

/// The pedestrian's skinned surface, made around the parts of the definition file at definitionPath:
/// one rounded piece per part, bound to that part's bone and blended towards its neighbours at the
/// joints. Throws when the file cannot be read.
Ptr<SkinnedSurface> BuildPedestrianSkin(const std::string& definitionPath);

/// Writes every texture image named by the shader file into directory (which must exist). Throws when
/// an image cannot be written.
void WriteTextures(const std::string& directory);

/// The texture images, relative to the data directory, that WriteTextures writes.
std::vector<std::string> TextureFiles();
