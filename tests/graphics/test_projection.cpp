// test_projection.cpp - the perspective and orthographic projection matrices.
#include <doctest/doctest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/graphics/projection.h"
#include "engine/graphics/screen_mode.h"
#include "support/vector_checks.h"
#include "testing/graphics/renderer_testing.h"

using namespace pusher_engine;

namespace {

const double kPi = 3.14159265358979323846;

// Restores the screen mode that one subcase overwrites, even when a REQUIRE throws. doctest runs
// the test case again for each subcase, so every run saves and restores its own copy.
struct ScreenModeGuard {
    ScreenMode saved = TestRenderer().screen.mode;
    ~ScreenModeGuard() { TestRenderer().screen.mode = saved; }
};

}  // namespace

TEST_CASE("projections") {
    ScreenModeGuard guard;
    Matrix4x4 sentinel;
    for (auto& row : sentinel.m)
        for (float& v : row) v = 7;

    SUBCASE("perspective maps near to depth 0 and far to 1") {
        Matrix4x4 p;
        REQUIRE(MakePerspectiveMatrix(&p, static_cast<float>(kPi / 2), 1, 101, 0.75f) == 0);
        // The cotangent of 45 degrees is 1, so m[1][1] is 1 and m[0][0] is that times the height /
        // width ratio.
        CHECK(p.m[0][0] == doctest::Approx(0.75));
        CHECK(p.m[1][1] == doctest::Approx(1));
        CHECK(p.m[2][3] == 1);
        CHECK(p.m[3][3] == 0);
        for (float depth : {1.0f, 101.0f}) {
            // With m[2][3] at 1, w is the view depth itself. At depth 101, z is 101 * 1.01 - 1.01
            // = 101, and z / w is 1.
            const float z = depth * p.m[2][2] + p.m[3][2], w = depth * p.m[2][3];
            CHECK(z / w == doctest::Approx(depth == 1 ? 0 : 1));
        }
    }
    SUBCASE("refusals leave out untouched") {
        Matrix4x4 p = sentinel;
        CHECK(MakePerspectiveMatrix(&p, 1.0f, 10, 10, 1) == -1);  // near == far
        CHECK(MakePerspectiveMatrix(&p, 0.0f, 1, 100, 1) == -1);  // no field of view
        CHECK(MakeOrthographicMatrix(&p, 480, 5, 5, 1) == -1);
        CHECK(MakeOrthographicMatrix(&p, 0, 1, 100, 1) == -1);  // no height
        // Comparing all the bytes also catches a refusal that comes after part of the matrix was
        // written.
        CHECK(std::memcmp(&p, &sentinel, sizeof p) == 0);
    }
    SUBCASE("a negative ratio takes the screen mode's height / width") {
        Matrix4x4 p;
        TestRenderer().screen.mode.width = 0;  // unset: 640 x 480
        TestRenderer().screen.mode.height = 0;
        REQUIRE(MakePerspectiveMatrix(&p, static_cast<float>(kPi / 2), 1, 100, -1) == 0);
        CHECK(p.m[0][0] == doctest::Approx(0.75));
        TestRenderer().screen.mode.width = 800;
        TestRenderer().screen.mode.height = 600 / 2;
        REQUIRE(MakeOrthographicMatrix(&p, 480, 0, 100, -1) == 0);
        // The mode is 800 x 300, so the ratio is 0.375 and the shown width is 480 / 0.375 = 1280,
        // which makes m[0][0] 2 / 1280.
        CHECK(p.m[0][0] == doctest::Approx(2 * 0.375 / 480));
    }
    SUBCASE("orthographic maps the shown height's corners to the clip corners") {
        Matrix4x4 p;
        // A height of 480 at ratio 0.75 shows a width of 640, so the corners lie at 320 and 240
        // from the centre.
        REQUIRE(MakeOrthographicMatrix(&p, 480, 10, 110, 0.75f) == 0);
        CheckNear(Transform(p, {320, 240, 10}), {1, 1, 0}, 1e-6);
        CheckNear(Transform(p, {-320, -240, 110}), {-1, -1, 1}, 1e-6);
    }
}
