/**
 * @file mathlib.h
 *
 * Scalar helpers, shaping functions and the filters of the math library.
 */

#pragma once

#include "math/Limits.hpp"
#include "math/Functions.hpp"
#include "math/SlewRate.hpp"
#include "math/WelfordMean.hpp"
#include "math/WelfordMeanVector.hpp"
#include "math/filter/AlphaFilter.hpp"
#include "math/filter/LowPassFilter2p.hpp"
#include "math/filter/MedianFilter.hpp"
#include "math/filter/NotchFilter.hpp"
#include "math/filter/second_order_reference_model.hpp"
