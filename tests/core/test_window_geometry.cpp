// Client sizes of the main window, frame drags and cursor scaling.
#include <doctest/doctest.h>

#include "engine/core/window_geometry.h"

using namespace pusher_engine;

namespace {

// A 9:5 screen with round sides, so the expected sizes can be worked out by hand: scale 0.6 gives
// 1080 x 600.
constexpr IntSize kScreen{1800, 1000};
constexpr IntSize kFrame{16, 39};

// Adds the frame to the client size. The corner sits at (100, 50) instead of the origin, so an
// edge moved by mistake shows up in the checks.
IntRect Window(int clientWidth, int clientHeight) {
    return IntRect{100, 50, 100 + kFrame.width + clientWidth, 50 + kFrame.height + clientHeight};
}

IntSize Client(const IntRect& r) { return {r.right - r.left - kFrame.width, r.bottom - r.top - kFrame.height}; }

}  // namespace

TEST_CASE("scaled client sizes truncate toward zero") {
    IntSize size = ScaledClientSize(kScreen, 0.6, 0.6);
    CHECK(size.width == 1080);
    CHECK(size.height == 600);
    size = ScaledClientSize({640, 480}, 0.333, 0.5);
    CHECK(size.width == 213);  // 213.12
    CHECK(size.height == 240);
    CHECK(NormalizeWindowScale(0.0) == 1.0);
    CHECK(NormalizeWindowScale(-2.0) == 1.0);
    CHECK(NormalizeWindowScale(0.4) == 0.4);
}

TEST_CASE("placement: the wanted size, or with the scale limit the current one capped") {
    IntSize wanted{1080, 600};
    // Each axis is capped on its own: min(1080, 800) = 800 and min(600, 700) = 600, so the result
    // need not keep the aspect ratio.
    IntSize small = PlacementClientSize(wanted, {800, 700}, true);
    CHECK(small.width == 800);
    CHECK(small.height == 600);
    IntSize free = PlacementClientSize(wanted, {800, 700}, false);
    CHECK(free.width == 1080);
    CHECK(free.height == 600);
}

TEST_CASE("frame drags keep the screen's aspect ratio and set the scale") {
    // The last field switches the scale limit off. doctest runs the case from the top for each
    // subcase, so edits to the edge do not carry over.
    SizingInput input{kSizingRight, kFrame, kScreen, 0.6, 0.6, false};
    double scale = 0.0;

    SUBCASE("a side drag moves the bottom edge") {
        // The height 123 is a dummy that must be replaced: 900 x 1000 / 1800 = 500.
        IntRect r = Window(900, 123);
        CHECK(ConstrainSizingRect(input, &r, &scale));
        CHECK(Client(r).width == 900);
        CHECK(Client(r).height == 500);
        CHECK(r.left == 100);
        CHECK(r.top == 50);
        CHECK(scale == doctest::Approx(0.5));
    }
    SUBCASE("a top or bottom drag moves the right edge") {
        input.edge = kSizingBottom;
        IntRect r = Window(123, 333);
        CHECK(ConstrainSizingRect(input, &r, &scale));
        CHECK(Client(r).width == 599);  // 333 x 1800 / 1000 = 599.4
        CHECK(Client(r).height == 333);
        CHECK(scale == doctest::Approx(599.0 / 1800.0));
    }
    SUBCASE("a corner follows the larger relative change") {
        input.edge = kSizingBottomRight;
        IntRect wide = Window(1260, 600);  // width ratio 0.7 > height ratio 0.6
        ConstrainSizingRect(input, &wide, &scale);
        CHECK(Client(wide).width == 1260);
        // The width leads, so the height becomes 1260 x 1000 / 1800 = 700.
        CHECK(Client(wide).height == 700);
        input.edge = kSizingTopLeft;
        IntRect tall = Window(900, 600);  // 0.5 < 0.6
        ConstrainSizingRect(input, &tall, &scale);
        // Here the height leads and the width grows to 600 x 1800 / 1000 = 1080.
        CHECK(Client(tall).width == 1080);
        CHECK(Client(tall).height == 600);
    }
    SUBCASE("equal ratios keep the height and move the right edge") {
        input.edge = kSizingBottomLeft;
        // 900 / 1800 and 500 / 1000 are both 0.5, so the rectangle already fits and neither edge
        // may shift.
        IntRect r = Window(900, 500);
        IntRect before = r;
        ConstrainSizingRect(input, &r, &scale);
        CHECK(r.bottom == before.bottom);
        CHECK(r.right == before.right);
        CHECK(scale == doctest::Approx(0.5));
    }
}

TEST_CASE("with the scale limit the client may not outgrow screen x scale; the scale stays") {
    SizingInput input{kSizingBottomRight, kFrame, kScreen, 0.6, 0.6, true};
    double scale = 0.6;
    IntRect big = Window(1500, 900);
    CHECK_FALSE(ConstrainSizingRect(input, &big, &scale));
    CHECK(Client(big).width == 1080);
    CHECK(Client(big).height == 600);
    CHECK(scale == 0.6);
    // 500 x 300 is not 9:5 but lies under both caps. With the limit on, the aspect ratio is not
    // enforced.
    IntRect small = Window(500, 300);
    ConstrainSizingRect(input, &small, &scale);
    CHECK(Client(small).width == 500);
    CHECK(Client(small).height == 300);
}

TEST_CASE("cursor positions in screen-buffer pixels") {
    // The window's origin is subtracted before dividing by the scale: (300 - 200) / 0.5 = 200.
    CHECK(ClientToScreenBuffer(300, 200, 0.5) == 200);
    CHECK(ClientToScreenBuffer(200, 200, 0.5) == 0);
    // Rounding down would give -2 here.
    CHECK(ClientToScreenBuffer(199, 200, 0.6) == -1);  // -1.67 truncates toward zero
    CHECK(ClientToScreenBuffer(250, 200, 0.0) == 50);  // scale 0 reads as 1.0
}
