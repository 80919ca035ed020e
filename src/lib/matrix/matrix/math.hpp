/**
 * @file math.hpp
 *
 * Fixed-size matrices, vectors and rotations. Include this header rather than the single files: the rotation
 * types construct one another.
 */

#pragma once

#include "helper_functions.hpp"
#include "Matrix.hpp"
#include "Slice.hpp"
#include "Vector.hpp"
#include "Vector2.hpp"
#include "Vector3.hpp"
#include "Vector4.hpp"
#include "SquareMatrix.hpp"
#include "Quaternion.hpp"
#include "Dcm.hpp"
#include "Dcm2.hpp"
#include "Euler.hpp"
#include "AxisAngle.hpp"
#include "PseudoInverse.hpp"
