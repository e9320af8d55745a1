/*
 * Defines the virtual destructor out of line, in one translation unit.
 */
#include "geometry/Mesh.h"

Mesh::~Mesh() = default;
