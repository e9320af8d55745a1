#pragma once

#include "foundation/Matrix3.h"
#include "foundation/Matrix4.h"
#include "foundation/MatrixView.h"
#include "foundation/Quaternion.h"
#include "foundation/Vector3.h"
#include "foundation/Vector4.h"

/// Stands for "no limit" on bounds and limits.
inline constexpr double NoLimit = 1.7e308;
/// Marks an unset coefficient; as a time it means the live state.
inline constexpr double UnsetValue = -1.7e308;
