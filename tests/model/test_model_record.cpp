// Block lists, bit-row tables and the intermediate model record.
#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/tracked_heap.h"
#include "engine/model/model_blocks.h"
#include "testing/model/model_testing.h"
#include "engine/model/read_model.h"

using namespace pusher_engine;

namespace {

// The frame list once ordered; its numbers and back links checked on the way.
std::vector<std::string> FrameOrder(ReadModelData& data) {
    // Adding a frame need not leave the list in order, so ordering comes before the walk. It can
    // be run again after more frames are added.
    OrderReadModelFrames(&data);
    std::vector<std::string> names;
    int expected = 0;
    ReadModelFrame* prev = nullptr;
    for (auto* f = reinterpret_cast<ReadModelFrame*>(data.frames.head); f; f = f->next) {
        CHECK(f->index == expected++);
        CHECK(f->prev == prev);
        prev = f;
        names.push_back(f->name);
    }
    // For an empty list both sides are null, so this holds there too.
    CHECK(reinterpret_cast<ReadModelFrame*>(data.frames.tail) == prev);
    CHECK(int(names.size()) == data.frames.count);
    return names;
}

}  // namespace

TEST_CASE("a block list frees every block at once, and twice is harmless") {
    // Counts are compared with this starting value, since other tracked memory may be alive
    // already.
    const int live = GetTrackedAllocCount();
    TrackedMemoryBlock* head = nullptr;
    auto* a = static_cast<uint8_t*>(AllocTrackedMemory(16, &head));
    auto* b = static_cast<uint8_t*>(AllocTrackedMemory(1000, &head));
    REQUIRE(a);
    REQUIRE(b);
    CHECK(std::vector<uint8_t>(b, b + 1000) == std::vector<uint8_t>(1000, 0));
    CHECK(head->data == b);  // the newest block heads the list
    // One allocation per call: the list link and the data share a block.
    CHECK(GetTrackedAllocCount() == live + 2);
    FreeTrackedMemoryList(&head);
    // Clearing the head is what makes the second call find nothing to free.
    CHECK(head == nullptr);
    CHECK(GetTrackedAllocCount() == live);
    FreeTrackedMemoryList(&head);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("bit rows: set, list, count, copy, store and or") {
    TrackedMemoryBlock* head = nullptr;
    BitRowTable table;
    REQUIRE(InitBitRowTable(&table, 13, 4, &head) == 0);
    // Thirteen bits take two bytes, and one more for the row's flag makes three. The words start
    // right after the four rows, at byte 12.
    CHECK(table.bytesPerRow == 3);
    CHECK(reinterpret_cast<uint8_t*>(table.rowWords) == table.rows + 3 * 4);
    // Bits count from the lowest of each byte: bit 0 is 0x01 in the first byte, bits 8 and 12 are
    // 0x11 in the second. Setting bit 12 twice changes nothing, and the row counts as in use once.
    SetBitRowBit(&table, 1, 0);
    SetBitRowBit(&table, 1, 8);
    SetBitRowBit(&table, 1, 12);
    SetBitRowBit(&table, 1, 12);
    CHECK(table.rowsInUse == 1);
    uint16_t bits[16];
    REQUIRE(ListBitRowBits(&table, 1, bits) == 3);
    CHECK(bits[0] == 0);
    CHECK(bits[1] == 8);
    CHECK(bits[2] == 12);
    CHECK(ListBitRowBits(&table, 0, bits) == 0);

    // The target starts full of ones to show that the copy replaces it, flag byte included.
    uint8_t row[3] = {0xFF, 0xFF, 0xFF};
    CopyBitRowOut(&table, 1, row);
    CHECK(row[0] == 0x01);
    CHECK(row[1] == 0x11);
    CHECK(row[2] == 0);  // the flag byte of a copy is clear
    // The count runs over all three bytes, so it equals the number of bits only because the copied
    // flag is clear.
    CHECK(CountBufferBits(row, 3) == 3);

    // The last byte is the flag. Storing the row a second time must not count it as newly used.
    const uint8_t stored[3] = {0x80, 0x00, 1};
    StoreBitRow(&table, 2, stored);
    StoreBitRow(&table, 2, stored);
    CHECK(table.rowsInUse == 2);
    uint8_t sum[3] = {0, 0, 0};
    OrBitRowInto(&table, 1, sum);
    OrBitRowInto(&table, 2, sum);
    // Bit 0 from row 1 and bit 7 from row 2 give 0x81. The rows' flags are not ored in.
    CHECK(sum[0] == 0x81);
    CHECK(sum[1] == 0x11);
    CHECK(sum[2] == 0);
    FreeTrackedMemoryList(&head);
}

TEST_CASE("frames come out in pre-order whatever order they were added in") {
    ReadModelData data;
    InitReadModelData(&data);
    ReadModelFrame* a = AddReadModelFrame(&data, "A", nullptr);
    ReadModelFrame* b = AddReadModelFrame(&data, "B", a);
    AddReadModelFrame(&data, "C", nullptr);
    AddReadModelFrame(&data, "D", a);
    CHECK(FrameOrder(data) == std::vector<std::string>{"A", "B", "D", "C"});

    SUBCASE("a child of a last child that has children lands after them") {
        // These frames arrive after the list was ordered once. F goes under E, so G, the next
        // child of B, must come after F and not directly after E.
        ReadModelFrame* e = AddReadModelFrame(&data, "E", b);
        AddReadModelFrame(&data, "F", e);
        AddReadModelFrame(&data, "G", b);
        CHECK(FrameOrder(data) == std::vector<std::string>{"A", "B", "E", "F", "G", "D", "C"});
        CHECK(b->firstChild == e);
        CHECK(e->nextSibling->parent == b);
    }
    SUBCASE("defaults of a new frame") {
        CHECK(a->scale.x == 1.0f);
        CHECK(a->scale.z == 1.0f);
        // The quaternion keeps its w part last, so this is no rotation.
        CHECK(a->quaternion[3] == 1.0f);
        CHECK(a->matrix.m[2][2] == 1.0f);
        CHECK(a->matrix.m[3][0] == 0.0f);
        CHECK(a->flag == 1);
        CHECK(a->smoothingAngle == doctest::Approx(3.14159265 / 2 - 0.05));
    }
    // This stands outside the subcases so that each pass frees its frames.
    TerminateReadModelData(&data);
    CHECK(data.blocks == nullptr);
}

TEST_CASE("placing and ordering frames walks a bounded number of links a frame, whatever the tree's shape") {
    // Shapes that cost quadratic time when each frame renumbered the list or
    // walked to its parent's last descendant: a chain, a star, and a deep
    // chain under the first root whose root then gets children after a
    // second root came (each of those lands in the middle of the list).
    constexpr int kFrames = 60000;
    struct Case {
        const char* name;
        // Each shape must give a parent numbered below i, because that frame is looked up as soon
        // as frame i is added.
        int (*parent)(int i);  // parent's number of frame i, -1 for a root
    } cases[] = {
        {"chain", [](int i) { return i - 1; }},
        {"star", [](int i) { return i == 0 ? -1 : 0; }},
        {"deep chain, a second root, then children of the first",
         [](int i) { return i == 0 || i == kFrames / 2 ? -1 : i < kFrames / 2 ? i - 1
                                                                              : 0; }},
        {"children of alternating roots", [](int i) { return i < 2 ? -1 : i % 2; }},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        ReadModelData data;
        InitReadModelData(&data);
        std::vector<ReadModelFrame*> frames;
        std::vector<std::vector<int>> children(kFrames);
        std::vector<int> roots;
        // The step counter runs on across cases, so only the difference counts.
        const int64_t before = GetReadModelFrameLinkStepsForTest();
        for (int i = 0; i < kFrames; ++i) {
            const int parent = c.parent(i);
            frames.push_back(AddReadModelFrame(&data, std::to_string(i).c_str(), parent < 0 ? nullptr : frames[size_t(parent)]));
            REQUIRE(frames.back());
            (parent < 0 ? roots : children[size_t(parent)]).push_back(i);
        }
        OrderReadModelFrames(&data);
        // The limit is 240000 steps for 60000 frames. A walk back over the whole list for each
        // frame would take well over a billion.
        CHECK(GetReadModelFrameLinkStepsForTest() - before <= 4 * int64_t(kFrames));
        // The reference: pre-order of the same tree, roots and children in the order they came.
        std::vector<int> expected, stack(roots.rbegin(), roots.rend());
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            expected.push_back(f);
            stack.insert(stack.end(), children[size_t(f)].rbegin(), children[size_t(f)].rend());
        }
        std::vector<int> got;
        int index = 0;
        // The numbering is gathered into one flag to avoid a check for each of the 60000 frames.
        bool numbered = true;
        for (auto* f = reinterpret_cast<ReadModelFrame*>(data.frames.head); f; f = f->next) {
            got.push_back(std::stoi(f->name));
            numbered = numbered && f->index == index++;
        }
        CHECK(got == expected);
        CHECK(numbered);
        TerminateReadModelData(&data);
    }
}

TEST_CASE("every copied string adds its length and terminator rounded up to 4") {
    struct Case {
        const char* text;
        int adds;
    } cases[] = {{"abcde", 8}, {"abc", 4}, {"", 4}, {"abcdefgh", 12}};
    for (const Case& c : cases) {
        ReadModelData data;
        InitReadModelData(&data);
        char* copy = AddReadModelString(&data, c.text);
        REQUIRE(copy);
        CHECK(std::string(copy) == c.text);
        CHECK(data.stringPoolBytes == c.adds);
        TerminateReadModelData(&data);
    }
}

TEST_CASE("textures: the share flag returns the node already made for the same files") {
    ReadModelData data;
    InitReadModelData(&data);
    ReadModelTexture* first = AddReadModelTexture(&data, "wood", "wood.bmp", nullptr, 0, 0.1f, 1);
    REQUIRE(first);
    CHECK(first->sampler[0] == 1);
    CHECK(first->sampler[2] == 2);
    // The name plays no part in the match: "again" gives back the node called "wood", and no node
    // is added.
    CHECK(AddReadModelTexture(&data, "again", "wood.bmp", nullptr, 0, 0.1f, 1) == first);
    CHECK(data.textures.count == 1);
    ReadModelTexture* unshared = AddReadModelTexture(&data, "again", "wood.bmp", nullptr, 0, 0.1f, 0);
    CHECK(unshared != first);
    CHECK(unshared->index == 1);
    // A different alpha file is another texture even when shared.
    CHECK(AddReadModelTexture(&data, "alpha", "wood.bmp", "wood_a.bmp", 0, 0.1f, 1) != first);
    CHECK(data.textures.count == 3);
    TerminateReadModelData(&data);
}

TEST_CASE("materials, meshes and their lists") {
    ReadModelData data;
    InitReadModelData(&data);
    ReadModelMaterial* m0 = AddReadModelMaterial(&data, "m0");
    ReadModelMaterial* m1 = AddReadModelMaterial(&data, "m1");
    CHECK(m0->diffuse.r == 1.0f);
    CHECK(m0->diffuse.a == 1.0f);
    CHECK(m0->value == 255);
    // A negative number falls back to the first material, while one past the end gives null, so
    // the two must be handled differently by a caller.
    CHECK(GetReadModelMaterial(&data, -3) == m0);
    CHECK(GetReadModelMaterial(&data, 1) == m1);
    CHECK(GetReadModelMaterial(&data, 2) == nullptr);  // past the end: nothing, never a wild pointer

    ReadModelFrame* frame = AddReadModelFrame(&data, "f", nullptr);
    ReadModelMesh* a = AddReadModelMesh(&data, frame);
    ReadModelMesh* b = AddReadModelMesh(&data, frame);
    ReadModelMesh* c = AddReadModelMesh(&data, frame);
    CHECK(frame->meshes.count == 3);
    // A mesh is linked both in the model's list and in its frame's, and removal must take it out
    // of both.
    RemoveReadModelMesh(&data, frame, b);
    CHECK(data.meshes.count == 2);
    CHECK(frame->meshes.count == 2);
    CHECK(a->next == c);
    CHECK(a->nextInFrame == c);
    CHECK(c->index == 2);  // the others keep their indexes

    // The same material may be added again and again; each call takes a new place and returns its
    // number.
    for (int i = 0; i < kReadModelMeshMaterialMax; ++i) CHECK(AddReadModelMeshMaterial(a, m0) == i);
    CHECK(AddReadModelMeshMaterial(a, m1) == -1);
    CHECK(a->materialCount == kReadModelMeshMaterialMax);
    ReadModelSkinWeight* weight = AllocReadModelBlock(&data);
    for (int i = 0; i < kReadModelMeshSkinWeightMax; ++i) REQUIRE(AddReadModelMeshSkinWeight(c, weight) == i);
    // A full mesh refuses the next entry with -1 and keeps its count.
    CHECK(AddReadModelMeshSkinWeight(c, weight) == -1);
    CHECK(c->skinWeightCount == kReadModelMeshSkinWeightMax);
    TerminateReadModelData(&data);
}

TEST_CASE("animation sets, animations and key sets link into both their lists") {
    ReadModelData data;
    InitReadModelData(&data);
    ReadModelAnimSet* set = AddReadModelAnimSet(&data, "walk");
    ReadModelAnim* first = AddReadModelAnim(&data, set);
    ReadModelAnim* second = AddReadModelAnim(&data, set);
    ReadModelAnimKeySet* keys = AddReadModelAnimKeySet(&data, second);
    CHECK(set->anims.count == 2);
    // The animation is chained within its set as well as in the model's own list, and both counts
    // rise together.
    CHECK(first->nextInSet == second);
    CHECK(second->index == 1);
    CHECK(data.anims.count == 2);
    CHECK(keys->timed == 1);
    CHECK(second->keySets.count == 1);
    CHECK(AllocReadModelBlock(&data) != nullptr);
    // A skin weight is counted when it is allocated, before any mesh refers to it.
    CHECK(data.skinWeightCount == 1);
    TerminateReadModelData(&data);
}

TEST_CASE("faces: zeroed corner runs of their own, from a few blocks, sized to the corners") {
    ReadModelData data;
    InitReadModelData(&data);
    // Both values are taken after the init, so the differences below come from the faces alone.
    const int64_t bytesBefore = GetTrackedAllocSize();
    const int blocksBefore = GetTrackedAllocCount();
    constexpr int kFaces = 5000;
    ReadModelFace* faces = AddReadModelFaces(&data, kFaces, 3);
    REQUIRE(faces);
    // One block of faces and one of corners, however many faces.
    CHECK(GetTrackedAllocCount() - blocksBefore == 2);
    // What a triangle holds: 11 indices a corner; a fixed room for 32 corners would be 1432 bytes.
    const int64_t perFace = (GetTrackedAllocSize() - bytesBefore) / kFaces;
    // Three corners of 11 indices of 4 bytes are 132 bytes, which leaves 128 for the face record
    // itself.
    CHECK(perFace <= 3 * 11 * 4 + 128);

    // Every index of every face written, then read back: no two runs overlap.
    auto mark = [](int f, int c, int what) { return f * 1000 + c * 100 + what; };
    // Each index gets a number made from its face, corner and kind: face 12, corner 2, texture set
    // 1 gives 12204.
    auto fill = [&](ReadModelFace& face, int f) {
        for (int c = 0; c < face.cornerCount; ++c) {
            face.positionIndex[c] = mark(f, c, 0);
            face.normalIndex[c] = mark(f, c, 1);
            face.colorIndex[c] = mark(f, c, 2);
            for (int s = 0; s < kReadModelTexCoordSets; ++s) face.uvIndex[s][c] = mark(f, c, 3 + s);
        }
    };
    auto holds = [&](const ReadModelFace& face, int f) {
        for (int c = 0; c < face.cornerCount; ++c) {
            if (face.positionIndex[c] != mark(f, c, 0) || face.normalIndex[c] != mark(f, c, 1) ||
                face.colorIndex[c] != mark(f, c, 2))
                return false;
            for (int s = 0; s < kReadModelTexCoordSets; ++s)
                if (face.uvIndex[s][c] != mark(f, c, 3 + s)) return false;
        }
        return true;
    };
    // Each face is tested for zero before it is filled, when the faces before it are already
    // written. A run reaching into a later face's tested indices would therefore show here too.
    bool zeroed = true;
    for (int f = 0; f < kFaces; ++f) {
        CHECK(faces[f].cornerCount == 3);
        for (int c = 0; c < 3; ++c)
            zeroed = zeroed && faces[f].positionIndex[c] == 0 && faces[f].uvIndex[kReadModelTexCoordSets - 1][c] == 0;
        fill(faces[f], f);
    }
    CHECK(zeroed);
    // Reading starts only after every face is written, so a later face that overwrote an earlier
    // one is caught.
    int intact = 0;
    for (int f = 0; f < kFaces; ++f) intact += holds(faces[f], f);
    CHECK(intact == kFaces);

    // Faces given their runs one by one, of every size up to 32 corners and past
    // the first block, and a copy given a run of its own: the original keeps its indices.
    ReadModelFace* more = AddReadModelFaces(&data, 2000, 0);
    REQUIRE(more);
    for (int f = 0; f < 2000; ++f) {
        // Sizes run from 3 to 32 and repeat every 30 faces, so face 29 is the first with the full
        // 32 corners.
        REQUIRE(SetReadModelFaceCorners(&data, &more[f], 3 + f % (kReadModelFaceCornerMax - 2)) == 0);
        fill(more[f], kFaces + f);
    }
    ReadModelFace copy = more[29];
    REQUIRE(copy.cornerCount == kReadModelFaceCornerMax);
    // Copying the struct copies its pointers, so until this call the copy shares the original's
    // indices and filling it would overwrite them.
    REQUIRE(SetReadModelFaceCorners(&data, &copy, copy.cornerCount) == 0);
    fill(copy, 99999);
    intact = 0;
    for (int f = 0; f < 2000; ++f) intact += holds(more[f], kFaces + f);
    CHECK(intact == 2000);
    // The last face of the first batch is read again, to show that the later runs left it alone.
    CHECK(holds(faces[kFaces - 1], kFaces - 1));
    CHECK(holds(copy, 99999));

    // A negative corner count or face count is refused with an error result.
    CHECK(SetReadModelFaceCorners(&data, &copy, -1) == -1);
    CHECK(AddReadModelFaces(&data, -1, 3) == nullptr);
    TerminateReadModelData(&data);
    // Terminating gives back every block, whether of faces or of corners, including the run given
    // to the copy on the stack.
    CHECK(GetTrackedAllocCount() == blocksBefore);
}
