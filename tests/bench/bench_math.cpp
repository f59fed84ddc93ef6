// Benchmarks of the engine's random numbers and 4x4 matrix product against
// plain baselines measured in the same run. Each ratio is the baseline's time
// over ours: above 1 is faster.
#include "engine/core/math3d.h"
#include "engine/core/random.h"

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_common.h"

namespace {

using bench::BestNsPerOp;

void Report(const char* name, const char* baseline, double ours, double theirs) {
    bench::Report(name, baseline, ours, theirs, 2);
}

volatile uint64_t g_sink;

// ---------------------------------------------------------------- random numbers
void BenchRandom() {
    const long long draws = 20000000;
    const int max = 999;
    const double ours = BestNsPerOp(draws, [&] {
        SeedRandom(4357);
        uint64_t sum = 0;
        for (long long i = 0; i < draws; ++i) sum += static_cast<uint32_t>(GetRandomNumber(max));
        g_sink = sum;
    });
    const double theirs = BestNsPerOp(draws, [&] {
        std::mt19937 generator(4357);
        uint64_t sum = 0;
        // The same range reduction, so only the generators differ.
        for (long long i = 0; i < draws; ++i) sum += (static_cast<uint64_t>(generator()) * (max + 1)) >> 32;
        g_sink = sum;
    });
    Report("GetRandomNumber", "std::mt19937", ours, theirs);
}

// The wide refill kernel against the plain one (same words).
void BenchRefill() {
    const int blocks = 50000;
    uint32_t state[kRandomStateWords], output[kRandomStateWords];
    const auto run = [&](void (*refill)(uint32_t*, uint32_t*)) {
        SeedRandomState(state, 4357);
        uint64_t sum = 0;
        for (int i = 0; i < blocks; ++i) {
            refill(state, output);
            sum += output[i % kRandomStateWords];
        }
        g_sink = sum;
    };
    const long long words = static_cast<long long>(blocks) * kRandomStateWords;
    const double ours = BestNsPerOp(words, [&] { run(RefillRandomWide); });
    const double theirs = BestNsPerOp(words, [&] { run(RefillRandomPlain); });
    Report("RefillRandomWide", "RefillRandomPlain", ours, theirs);
}

// ---------------------------------------------------------------- 4x4 product
__attribute__((noinline)) void MultiplyNaive(Matrix4x4* out, const Matrix4x4* a, const Matrix4x4* b) {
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
    const int count = 1024, rounds = 4000;
    std::vector<Matrix4x4> a(count), b(count), out(count);
    uint32_t s = 1;
    for (int n = 0; n < count; ++n)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                s = s * 1103515245u + 12345u;
                a[n].m[i][j] = static_cast<float>(s >> 16) / 65536.0f - 0.5f;
                s = s * 1103515245u + 12345u;
                b[n].m[i][j] = static_cast<float>(s >> 16) / 65536.0f - 0.5f;
            }
    const auto run = [&](void (*multiply)(Matrix4x4*, const Matrix4x4*, const Matrix4x4*)) {
        float check = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int n = 0; n < count; ++n) multiply(&out[n], &a[n], &b[(n + round) & (count - 1)]);
            check += out[round & (count - 1)].m[round & 3][(round >> 2) & 3];
        }
        g_sink = static_cast<uint64_t>(check * 1000.0f);
    };
    const long long ops = static_cast<long long>(count) * rounds;
    const double ours = BestNsPerOp(ops, [&] {
        run([](Matrix4x4* o, const Matrix4x4* x, const Matrix4x4* y) { MultiplyMatrix(o, x, y); });
    });
    const double theirs = BestNsPerOp(ops, [&] { run(MultiplyNaive); });
    Report("MultiplyMatrix", "naive triple loop", ours, theirs);
}

}  // namespace

int main() {
    BenchRandom();
    BenchRefill();
    BenchMultiply();
    return 0;
}
