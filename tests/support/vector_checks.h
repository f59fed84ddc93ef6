// vector_checks.h - transforming a point and comparing vectors in maths tests.
#pragma once

#include <doctest/doctest.h>

#include <cmath>

#include "engine/core/math3d.h"

using namespace pusher_engine;

inline Vec3 Transform(const Matrix4x4& m, Vec3 v) {
    Vec3 out;
    Vec3TransformByMatrix(&out, &v, &m);
    return out;
}

inline void CheckNear(Vec3 got, Vec3 expected, double tolerance) {
    CHECK(std::fabs(got.x - expected.x) <= tolerance);
    CHECK(std::fabs(got.y - expected.y) <= tolerance);
    CHECK(std::fabs(got.z - expected.z) <= tolerance);
}
