// Benchmarks of the engine's random numbers and 4x4 matrix product against
// baselines doing the same work in the same run, outputs compared first:
//   GetRandomNumber   std::mt19937 started from the same state words (the 1998
//                     seeding, given to it as its seed sequence), same range reduction
//   RefillRandomWide  RefillRandomPlain, the same words
//   MultiplyMatrix    the plain triple loop, the same products
//   TranslateMatrix3x4  the plain copy-and-patch, the same sums, along a chain of frames
#include "engine/core/math3d.h"
#include "engine/core/random.h"

#include <cstdint>
#include <random>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_common.h"
#include "support/random_reference.h"

using namespace pusher_engine;

namespace {

using namespace bench;

volatile uint64_t g_sink;

// ---------------------------------------------------------------- random numbers
void BenchRandom() {
    const long long draws = 2000000;
    const int max = 999;
    std::vector<uint32_t> ours(draws), theirs(draws);
    auto engine = [&] {
        SeedRandom(4357);
        for (long long i = 0; i < draws; ++i) ours[size_t(i)] = uint32_t(GetRandomNumber(max));
    };
    auto standard = [&] {
        randref::SeedState1998 seeding{4357};
        std::mt19937 generator(seeding);
        for (long long i = 0; i < draws; ++i) theirs[size_t(i)] = uint32_t((uint64_t(generator()) * (max + 1)) >> 32);
    };
    engine();
    standard();
    if (Check(ours == theirs, "GetRandomNumber", "the engine's draws differ from std::mt19937's from the same state"))
        Report("GetRandomNumber", "std::mt19937 from the same state", Interleave(engine, standard));
}

// The wide refill kernel against the plain one (same words).
void BenchRefill() {
    const int blocks = 5000;
    uint32_t state[kRandomStateWords], output[kRandomStateWords];
    const auto run = [&](void (*refill)(uint32_t*, uint32_t*)) {
        SeedRandomState(state, 4357);
        uint64_t sum = 0;
        for (int i = 0; i < blocks; ++i) {
            refill(state, output);
            for (uint32_t w : output) sum = sum * 31 + w;
        }
        return sum;
    };
    if (Check(run(RefillRandomWide) == run(RefillRandomPlain), "RefillRandomWide", "the wide and plain kernels' words differ"))
        Report("RefillRandomWide", "RefillRandomPlain",
               Interleave([&] { g_sink = run(RefillRandomWide); }, [&] { g_sink = run(RefillRandomPlain); }));
}

// ---------------------------------------------------------------- 4x4 product
// noipa, not just noinline: the engine's product is in another object file, so
// its caller must assume the call clobbers every scratch register and any
// memory; with the plain loop's body in sight the compiler kept the loop's
// pointers in scratch registers across the call and skipped their reloads.
__attribute__((noipa)) void MultiplyNaive(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
    Matrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a->m[i][k] * b->m[k][j];
            r.m[i][j] = sum;
        }
    *out = r;
}

void BenchMultiply() {
    const int count = 1024, rounds = 400;
    std::vector<Matrix4x4> a(count), b(count), ours(count), theirs(count);
    uint32_t s = 1;
    for (int n = 0; n < count; ++n)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                s = s * 1103515245u + 12345u;
                a[n].m[i][j] = static_cast<float>(s >> 16) / 65536.0f - 0.5f;
                s = s * 1103515245u + 12345u;
                b[n].m[i][j] = static_cast<float>(s >> 16) / 65536.0f - 0.5f;
            }
    const auto run = [&](void (*multiply)(Matrix4x4*, const Matrix4x4*, const Matrix4x4*), std::vector<Matrix4x4>& out) {
        for (int round = 0; round < rounds; ++round)
            for (int n = 0; n < count; ++n) multiply(&out[n], &a[n], &b[(n + round) & (count - 1)]);
    };
    auto engine = [&] { run([](Matrix4x4* o, const Matrix4x4* x, const Matrix4x4* y) { MultiplyMatrix(o, x, y); }, ours); };
    auto naive = [&] { run(MultiplyNaive, theirs); };
    engine();
    naive();
    // Each element is the same four products; only the order of their sum may differ.
    bool close = true;
    for (int n = 0; n < count; ++n)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) close = close && std::fabs(ours[n].m[i][j] - theirs[n].m[i][j]) <= 1e-6f;
    if (Check(close, "MultiplyMatrix", "the engine's products differ from the triple loop's"))
        Report("MultiplyMatrix", "the plain triple loop", Interleave(engine, naive));
}

// ---------------------------------------------------------------- frame translation
// The plain form: a copy of m with its translation column patched, as a frame
// below its parent is moved. noipa for the reason MultiplyNaive is.
__attribute__((noipa)) void TranslatePlain(const Matrix3x4* m, const Matrix3x4* t, Matrix3x4* out) {
    const double tx = t->m[0][3], ty = t->m[1][3], tz = t->m[2][3];
    Matrix3x4 r = *m;
    for (int i = 0; i < 3; ++i)
        r.m[i][3] = static_cast<float>(m->m[i][0] * tx + m->m[i][1] * ty + m->m[i][2] * tz + m->m[i][3]);
    *out = r;
}

// A chain of frames, each below the one before: every result is the next
// call's parent, read straight after it was written.
void BenchTranslate() {
    const int count = 1024, rounds = 200;
    std::vector<Matrix3x4> offsets(count), ours(count), theirs(count);
    uint32_t s = 7;
    const auto next = [&s] {
        s = s * 1103515245u + 12345u;
        return static_cast<float>(s >> 16) / 65536.0f - 0.5f;
    };
    for (Matrix3x4& m : offsets)
        for (auto& row : m.m)
            for (float& x : row) x = next();
    const auto run = [&](auto translate, std::vector<Matrix3x4>& chain) {
        for (int round = 0; round < rounds; ++round) {
            chain[0] = offsets[size_t(round) & (count - 1)];
            for (int n = 1; n < count; ++n) translate(&chain[size_t(n - 1)], &offsets[size_t(n)], &chain[size_t(n)]);
        }
    };
    auto engine = [&] { run([](const Matrix3x4* m, const Matrix3x4* t, Matrix3x4* o) { TranslateMatrix3x4(m, t, o); }, ours); };
    auto plain = [&] { run(TranslatePlain, theirs); };
    engine();
    plain();
    // The same double sums on the same floats: the same bits.
    if (Check(std::memcmp(ours.data(), theirs.data(), sizeof(Matrix3x4) * ours.size()) == 0, "TranslateMatrix3x4",
              "the engine's chain differs from the plain copy-and-patch"))
        Report("TranslateMatrix3x4", "the plain copy-and-patch, a chain of frames", Interleave(engine, plain));
}

}  // namespace

int main() {
    BenchRandom();
    BenchRefill();
    BenchMultiply();
    BenchTranslate();
    return ExitCode();
}
