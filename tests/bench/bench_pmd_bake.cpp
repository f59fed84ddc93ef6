// IK baking of a VMD motion: 100 bones in ten limbs, each limb an IK chain
// of four bones with a knee, baked over 250 to 2000 frames. There is no peer
// that bakes the same chains, so each line reports the milliseconds of one
// motion and the scaling to the 250-frame run (2.00 = twice as long for twice
// the frames: linear). Before timing, every limb's end is checked to sit on
// its goal at the motion's last frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/model/model_blocks.h"
#include "engine/model/pmd_format.h"
#include "engine/model/pmd_loader.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/read_model.h"
#include "testing/model/model_testing.h"

using namespace pusher_engine;

namespace {

constexpr int kLimbs = 10, kBonesPerLimb = 10, kBones = kLimbs * kBonesPerLimb;

struct Skeleton {
    PmdBoneInfo bones[kBones] = {};
    uint16_t chains[kLimbs][4];
    PmdIkInfo iks[kLimbs] = {};
    ReadModelData data{};

    // Limb l: bones 0-7 hang down from (l, 10, 0) a unit apart, bone 8 (the
    // target) below them, bone 9 the IK bone; the chain is bones 7 to 4, bone 6 a knee.
    Skeleton() {
        InitReadModelData(&data);
        AddReadModelFrame(&data, "Mesh", nullptr);
        for (int l = 0; l < kLimbs; ++l) {
            for (int i = 0; i < kBonesPerLimb; ++i) {
                PmdBoneInfo& b = bones[l * kBonesPerLimb + i];
                FormatString(b.name, sizeof b.name, i == 6 ? "%dひざ" : "L%d_%d", l, i);
                const bool top = i == 0 || i == 9;
                b.parent = top ? -1 : l * kBonesPerLimb + i - 1;
                b.rest = i == 0 ? Vec3{float(l), 10, 0} : i == 9 ? Vec3{float(l), 4, 0}
                                                                 : Vec3{0, -1, 0};
                b.knee = i == 6;
                b.ikMoved = i >= 4 && i <= 8;
                b.frame = AddReadModelFrame(&data, b.name, top ? nullptr : bones[b.parent].frame);
            }
            for (int j = 0; j < 4; ++j) chains[l][j] = uint16_t(l * kBonesPerLimb + 7 - j);
            PmdIkInfo& ik = iks[l];
            ik = {l * kBonesPerLimb + 9, l * kBonesPerLimb + 8, 15, 0.5f * 3.14159265f, 4, chains[l], nullptr, nullptr};
            if (l > 0) iks[l - 1].next = &ik, ik.prev = &iks[l - 1];
        }
    }
    ~Skeleton() { TerminateReadModelData(&data); }
};

// The IK bones swing their goals forward and up over the motion; the limbs' tops sway.
std::string Motion(int frames) {
    pmd::MotionDesc m;
    for (int l = 0; l < kLimbs; ++l) {
        char ikName[16], topName[16];
        FormatString(ikName, sizeof ikName, "L%d_9", l);
        FormatString(topName, sizeof topName, "L%d_0", l);
        for (int k = 0; k <= 4; ++k) {
            pmd::BoneKeyDesc key;
            key.bone = ikName;
            key.frame = uint32_t(frames * k / 4);
            key.position = {0, 0.5f * float(k % 2), 0.8f * float(k % 3)};
            m.boneKeys.push_back(key);
            key.bone = topName;
            key.position = {};
            key.rotation = {0.05f * float(k % 2), 0, 0, 1};
            m.boneKeys.push_back(key);
        }
    }
    return pmd::WriteVmd(m);
}

// One motion baked into a fresh record; the largest distance of a limb's end from its goal at the end.
double Bake(const std::string& vmd, bool measure) {
    Skeleton s;
    if (LoadVmdMotion(reinterpret_cast<const uint8_t*>(vmd.data()), int(vmd.size()), &s.data, "Anim000", s.bones,
                      kBones, &s.iks[0]) != 0)
        return 1e9;
    if (!measure) return 0;
    double worst = 0;
    for (const PmdIkInfo& ik : s.iks) {
        const Matrix4x4& goal = s.bones[ik.bone].world;
        const Matrix4x4& end = s.bones[ik.target].world;
        double d = 0;
        for (int c = 0; c < 3; ++c) d += double(goal.m[3][c] - end.m[3][c]) * (goal.m[3][c] - end.m[3][c]);
        if (std::sqrt(d) > worst) worst = std::sqrt(d);
    }
    return worst;
}

// A hostile pair: one knee chain asked for 65,535 iterations of steps too
// small to arrive, over 30,001 frames. The bake stops at the load's work
// budget and refuses the motion; the work units spent, or -1 when the motion
// was taken.
int64_t BakeHostile() {
    PmdBoneInfo bones[4] = {};
    const Vec3 rest[4] = {{0, 10, 0}, {0, -5, 0}, {0, -5, 0}, {0, 4, -2}};
    const int parents[4] = {-1, 0, 1, -1};
    ReadModelData data{};
    InitReadModelData(&data);
    AddReadModelFrame(&data, "Mesh", nullptr);
    for (int i = 0; i < 4; ++i) {
        FormatString(bones[i].name, sizeof bones[i].name, i == 1 ? "ひざ" : "B%d", i);
        bones[i].parent = parents[i];
        bones[i].rest = rest[i];
        bones[i].knee = i == 1;
        bones[i].ikMoved = i < 3;
        bones[i].frame = AddReadModelFrame(&data, bones[i].name, parents[i] < 0 ? nullptr : bones[parents[i]].frame);
    }
    const uint16_t chain[2] = {1, 0};
    PmdIkInfo ik{3, 2, 65535, 0.000001f * 3.14159265f, 2, chain, nullptr, nullptr};
    pmd::MotionDesc m;
    for (uint32_t frame : {0u, pmd::kVmdMaxFrame}) {
        pmd::BoneKeyDesc key;
        key.bone = "B3";
        key.frame = frame;
        m.boneKeys.push_back(key);
    }
    const std::string vmd = pmd::WriteVmd(m);
    PmdMotionBudget budget;
    const int64_t before = GetPmdBakeWorkForTest();
    const int result = LoadVmdMotion(reinterpret_cast<const uint8_t*>(vmd.data()), int(vmd.size()), &data, "Anim000",
                                     bones, 4, &ik, &budget);
    const bool refused = result != 0 && data.animSets.count == 0;
    TerminateReadModelData(&data);
    return refused ? GetPmdBakeWorkForTest() - before : -1;
}

}  // namespace

int main() {
    SetLogFileOutput(0);
    const int sizes[] = {250, 500, 1000, 2000};
    double base = 0;
    for (int frames : sizes) {
        char line[64];
        FormatString(line, sizeof line, "pmd_bake_%d_frames", frames);
        const std::string vmd = Motion(frames);
        const double miss = Bake(vmd, true);
        if (!bench::Check(miss < 0.05, line, "every limb's end on its goal at the last frame")) {
            std::printf("  (a limb's end %.3f from its goal)\n", miss);
            continue;
        }
        std::vector<double> samples;
        for (int round = 0; round < 5; ++round) samples.push_back(bench::AverageNs([&] { Bake(vmd, false); }, 200, round == 0));
        const double ms = bench::MedianOf(samples) / 1e6;
        if (frames == sizes[0]) base = ms;
        std::printf(
            "bench %s: %.1f ms per motion (%d bones, %d IK chains; median of 5 rounds, %.1f-%.1f ms); "
            "%.2fx the time of %d frames for %.0fx the frames\n",
            line, ms, kBones, kLimbs, *std::min_element(samples.begin(), samples.end()) / 1e6,
            *std::max_element(samples.begin(), samples.end()) / 1e6, ms / base, sizes[0],
            double(frames) / sizes[0]);
        std::fflush(stdout);
    }
    {
        const char* line = "pmd_bake_ik_budget";
        const int64_t steps = BakeHostile();
        // The fixed work and the motion's share (under 300 bytes), overrun by at most one step's matrices.
        const int64_t allowed = PmdMotionBudget::kFixedWork + 300 * PmdMotionBudget::kWorkPerMotionByte + 4;
        if (bench::Check(steps > 0 && steps <= allowed, line, "the hostile motion refused once the work budget is spent")) {
            std::vector<double> samples;
            for (int round = 0; round < bench::Rounds(5); ++round)
                samples.push_back(bench::AverageNs([&] { BakeHostile(); }, 1, false));
            const double ms = bench::MedianOf(samples) / 1e6;
            std::printf(
                "bench %s: %.1f ms to refuse a 30,001-frame motion of a 65,535-iteration knee chain "
                "(%lld work units, %.0f ns a unit; median of %d rounds, %.1f-%.1f ms)\n",
                line, ms, static_cast<long long>(steps), ms * 1e6 / double(steps), int(samples.size()),
                *std::min_element(samples.begin(), samples.end()) / 1e6,
                *std::max_element(samples.begin(), samples.end()) / 1e6);
            std::fflush(stdout);
        }
    }
    return bench::ExitCode();
}
