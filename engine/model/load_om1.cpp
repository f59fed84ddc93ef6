// load_om1.cpp - the engine's own compressed model format into a model base.
//
// The image is decoded whole, every table walked and every offset, count and
// reference checked against it before anything is allocated from it; then one
// base block and one vertex block are sized from the header and the records
// converted straight into base records. A damaged image gives -1 with
// everything it had made freed.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/math3d.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/engine_lz.h"
#include "engine/file/paths.h"
#include "engine/model/model.h"
#include "engine/model/model_animation.h"
#include "engine/model/model_material_words.h"
#include "engine/model/om1_format.h"

namespace pusher_engine {

namespace {

using namespace om1;

// The general refusal, in Japanese like the other messages here: the model data is broken.
// Failures with a cause of their own, such as a missing allocation or a texture that will not
// load, use other messages or pass null to Fail.
constexpr char kBroken[] = "OM1 LoadModel Error : モデルデータが壊れています\n";

// Rounds up to a multiple of 16, leaving multiples alone: 0 stays 0, 1 gives 16, 16 gives 16 and
// 17 gives 32. Working in 64 bits lets Load add up sizes taken from 32-bit header fields and
// compare the sum with a limit before it allocates.
uint64_t Align16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// Bytes of the image read in order; a read past the end clears ok.
struct Cursor {
    // The next byte to read. The caller must have checked that it does not lie past end, because
    // Need turns the difference into an unsigned size; that is why each Cursor is made after a
    // Fits(data, 0) test.
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    // Compares with the bytes left instead of forming p + n, which could point outside the buffer.
    // Once ok is false it stays false, so a decoding loop can run on harmless zeros and the caller
    // needs to test ok only once at the end.
    bool Need(size_t n) {
        if (!ok || size_t(end - p) < n) return ok = false;
        return true;
    }
    // Puts a little-endian number together byte by byte, so the stream needs no alignment: the
    // bytes 34 12 give 0x1234. It takes at most four bytes. The result is unsigned, so a caller
    // wanting a signed value casts to the narrow signed type first. A failed read gives 0 and does
    // not move p.
    uint32_t Get(int bytes) {
        if (!Need(size_t(bytes))) return 0;
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
        p += bytes;
        return v;
    }
    // Copies the bits instead of converting the number. After a failed read the bits are zero, so
    // the value is 0.0 and the failure shows only in ok.
    float F() {
        const uint32_t u = Get(4);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
};

// Carves consecutive 16-byte aligned pieces out of one region.
struct Carver {
    uint8_t* at = nullptr;
    uint64_t left = 0;
    // Pieces lie back to back with no padding added here, so a piece is aligned only as far as the
    // region's start and the sizes taken before it allow. Zero bytes gives null and is no failure.
    // ok is only ever cleared, so several takes can share one flag that is tested after the last
    // of them.
    void* Take(uint64_t bytes, bool* ok) {
        if (bytes == 0) return nullptr;
        if (bytes > left) {
            *ok = false;
            return nullptr;
        }
        void* p = at;
        at += bytes;
        left -= bytes;
        return p;
    }
};

// Converts one decoded image into one model base. Load validates the tables, allocates the two
// blocks, then calls Frames, Materials, Meshes, Lists and Animations in that order; each relies on
// counts and pointers the earlier ones have filled and checked. Only Load reports failure through
// Fail; the helpers just return false and leave the half-filled base to it.
class Loader {
public:
    Loader(const uint8_t* image, uint32_t size) : img_(image), size_(size) {}
    int Load(const char* path, const char* name, const char* folder);

private:
    // Borrowed, and freed by the caller right after Load, so the finished base must not keep a
    // pointer into it. Offsets stored in the image count from this address, with the magic
    // included.
    const uint8_t* img_;
    uint32_t size_;
    // The slot this loader has to give back on failure, or -1 when there is none. Load sets it to
    // -1 again on success, when the caller takes the handle over.
    int handle_ = -1;
    // Null until Load has allocated the base block. The slot owns the memory from then on, and
    // this pointer must not be used after Fail.
    ModelBaseRecord* base_ = nullptr;
    // Image offsets of the records, by position in their table. Walk fills them, and they serve
    // two ends: converting record i, and proving that a reference found elsewhere in the image
    // leads to a record that was walked.
    std::vector<uint32_t> frameAt_, textureAt_, materialAt_, meshAt_, attachmentAt_, skinAt_, listAt_, shapeAt_,
        shapeMeshAt_, setAt_;
    // Points at the copy of the string pool inside the base block, not at the image, so the names
    // that Str hands out live as long as the base. It is set once the block exists, so Str must
    // not be used for names before that.
    const char* pool_ = nullptr;
    uint32_t poolSize_ = 0;

    // The sum is made in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
    // to a small number. Offsets below kImageBase are refused because the image's own data starts
    // there. With bytes 0 it accepts an offset equal to size_, which gives a Cursor with nothing
    // to read.
    bool Fits(uint64_t offset, uint64_t bytes) const { return offset >= kImageBase && offset + bytes <= size_; }
    // Does no checking: the offset must lie in a record or range that has already passed Fits,
    // Walk or Strided.
    uint32_t U(uint32_t offset) const { return U32(img_ + offset); }
    float Fl(uint32_t offset) const { return F32(img_ + offset); }
    // Usable once Load has seen that the image is at least kSize bytes long.
    uint32_t H(uint32_t field) const { return U(field); }

    // Follows a table's next links from first for count records of recordSize bytes.
    bool Walk(uint32_t count, uint32_t first, uint32_t recordSize, std::vector<uint32_t>* at) const {
        // Bounds the vector's size by the image before it is resized. The loop below takes exactly
        // count steps, so a chain of links that runs in a circle ends as well. With count 0 the
        // table is empty and first is not looked at.
        if (uint64_t(count) * recordSize > size_) return false;
        at->resize(count);
        uint32_t offset = first;
        for (uint32_t i = 0; i < count; ++i) {
            if (!Fits(offset, recordSize)) return false;
            (*at)[i] = offset;
            // The last record's link is read but never followed, so it may hold anything.
            offset = U(offset + kNext);
        }
        return true;
    }
    // A table of records at a fixed stride.
    bool Strided(uint32_t count, uint32_t first, uint32_t stride, uint32_t recordSize) const {
        // An empty table passes whatever its offset and stride hold.
        if (count == 0) return true;
        if (stride < recordSize) return false;
        // The last record needs only its own bytes, not a full stride: 3 records of 20 bytes at a
        // stride of 32 need 2 * 32 + 20 = 84 bytes, not 96.
        return Fits(first, uint64_t(count - 1) * stride + recordSize);
    }
    // The index a reference names: the record's own index, which must lead back to it.
    bool RefIndex(uint32_t ref, const std::vector<uint32_t>& at, uint32_t indexField, int* index) const {
        *index = -1;
        // A zero reference means none and counts as success with index -1. Callers that need a
        // target must test for a negative index themselves.
        if (ref == 0) return true;
        if (!Fits(ref, indexField + 4)) return false;
        const uint32_t i = U(ref + indexField);
        // The number stored in the record is believed only if the walked table has this very
        // offset at that place. A reference to offset 500 whose record says 3 passes only when
        // at[3] is 500, so a pointer into the middle of other data is refused.
        if (i >= at.size() || at[i] != ref) return false;
        *index = int(i);
        return true;
    }
    // Turns an image offset into a pointer to the converted record. The table must have as many
    // elements as the vector, but they need not be filled yet, which is how frames can point at
    // frames and shapes that are converted later. On failure out is left as it was.
    template <typename T>
    bool Ref(uint32_t ref, const std::vector<uint32_t>& at, uint32_t indexField, T* table, T** out) const {
        int i;
        if (!RefIndex(ref, at, indexField, &i)) return false;
        *out = i < 0 ? nullptr : &table[i];
        return true;
    }
    bool Str(uint32_t offset, const char** out) const {
        // A model without a pool may still have records whose name offset is 0; they get an empty
        // string that lives for the whole program.
        if (offset == 0 && poolSize_ == 0) {
            *out = "";
            return true;
        }
        // The start is all that needs checking. Load has seen that the pool's last byte is zero,
        // so a string starting anywhere inside also ends inside.
        if (offset >= poolSize_) return false;
        *out = pool_ + offset;
        return true;
    }
    // Gives back the slot with everything stored in it and returns -1, so that callers can return
    // its result directly. Null means no message here, for a cause already logged or one left
    // unlogged. It may be called before a slot exists.
    int Fail(const char* message) {
        if (message) LogAdd(message);
        if (handle_ >= 0) DeleteModelBase(handle_);
        handle_ = -1;
        return -1;
    }

    bool ClaimsHeld(uint32_t shapeVertexCount) const;
    bool Frames(Carver& positions, Carver& normals, uint32_t* raw1, uint32_t raw1Size, uint32_t* raw2,
                uint32_t raw2Size, ModelBaseSkinBone** frameSkinList, uint32_t frameSkinListCount);
    bool FrameVertices(ModelBaseFrame& f, uint32_t at, Carver& positions, Carver& normals);
    bool Materials();
    bool Meshes(Carver& meshVertices);
    // typeAreas points at four carvers, one for each list type from 0 to 3, because the vertices
    // of each type lie together in a region of their own.
    bool Lists(Carver* typeAreas, Carver& listVertices, Carver& faces, Carver& indices);
    bool Animations(Carver& keyData, ModelAnimKeySet* keySets, ModelAnimFrameBase* anims, ModelAnimSetBase* sets);
    bool KeySet(uint32_t at, ModelAnimKeySet* out, Carver& keyData);
};

// Decodes one frame's vertex stream, which holds all positions, then all bone pairs, then all
// normals. Its parts have no offsets of their own, so each must be read completely for the next to
// start in the right place. f.skinBoneUseCount must be set beforehand, as the bone numbers are
// checked against it.
bool Loader::FrameVertices(ModelBaseFrame& f, uint32_t at, Carver& positions, Carver& normals) {
    const uint16_t flags = U16(img_ + at + frame::kVertexFlags);
    const int maxWeights = U16(img_ + at + frame::kMaxWeights);
    const uint32_t positionCount = U(at + frame::kPositionCount), normalCount = U(at + frame::kNormalCount);
    const uint32_t data = U(at + frame::kVertexData);
    // Keeps the counts within bounds before they are stored as ints and multiplied into sizes.
    if (positionCount > size_ * 2u || normalCount > size_ * 2u || maxWeights > 255) return false;
    // Checks only where the stream starts. Its length depends on flags and end marks, so the
    // cursor checks that during reading.
    if (positionCount + normalCount > 0 && !Fits(data, 0)) return false;
    bool ok = true;
    // Three floats of position, then a four-byte bone number and a float weight for each pair: a
    // frame with up to 4 weights uses 12 + 8 * 4 = 44 bytes for each position, however many of its
    // pairs are filled.
    const uint32_t recordBytes = 12 + 8 * uint32_t(maxWeights);
    f.positionCount = int(positionCount);
    f.maxBonesPerVertex = maxWeights;
    f.positionRecordBytes = int(recordBytes);
    f.positions = positions.Take(uint64_t(positionCount) * recordBytes, &ok);
    f.normalCount = int(normalCount);
    // 36 bytes are nine floats: the normal, then room for the tangent and the binormal.
    f.normals = static_cast<float*>(normals.Take(uint64_t(normalCount) * 36, &ok));
    if (!ok) return false;
    if (positionCount == 0 && normalCount == 0) return true;  // the data offset means nothing then
    Cursor c{img_ + data, img_ + size_};
    auto* out = static_cast<uint8_t*>(f.positions);
    // Positions.
    if (flags & frame::kPackedPositions) {
        float minimum[3], extent[3];
        // Minimum and extent alternate by axis: x minimum, x extent, y minimum and so on, 24 bytes
        // in front of the packed coordinates. The comma keeps the two reads in that order.
        for (int axis = 0; axis < 3; ++axis) minimum[axis] = c.F(), extent[axis] = c.F();
        for (uint32_t p = 0; p < positionCount && c.ok; ++p)
            for (int axis = 0; axis < 3; ++axis)
                PutF32(out + p * recordBytes + 4 * uint32_t(axis), UnpackCoordinate(uint16_t(c.Get(2)), minimum[axis], extent[axis]));
    } else {
        for (uint32_t p = 0; p < positionCount && c.ok; ++p)
            for (int axis = 0; axis < 3; ++axis) PutF32(out + p * recordBytes + 4 * uint32_t(axis), c.F());
    }
    // Bone pairs; a pair past the end mark stays zero.
    if (!(flags & frame::kNoWeights) && maxWeights > 0) {
        const bool wideBones = flags & frame::kWideBones, wideWeights = flags & frame::kWideWeights;
        // The end mark is the largest number the chosen width can hold, so that number cannot name
        // a bone.
        const uint32_t end = wideBones ? 0xFFFF : 0xFF;
        for (uint32_t p = 0; p < positionCount && c.ok; ++p)
            for (int k = 0; k < maxWeights; ++k) {
                uint8_t* pair = out + p * recordBytes + 12 + 8 * uint32_t(k);
                const uint32_t bone = c.Get(wideBones ? 2 : 1);
                if (bone == end) {
                    // The mark is widened to 32 bits whatever its width in the image. No weight
                    // follows it there, so leaving the loop at once puts the cursor on the next
                    // position's pairs. A position that uses all maxWeights pairs has no end mark.
                    PutU32(pair, 0xFFFFFFFFu);
                    break;
                }
                // A bone number indexes the frame's skin-bone list.
                if (bone >= uint32_t(f.skinBoneUseCount)) return false;
                PutU32(pair, bone);
                PutF32(pair + 4, UnpackWeight(c.Get(wideWeights ? 2 : 1), wideWeights));
            }
    }
    // Normals; tangent and binormal are made later.
    const int form = flags & frame::kNormalFormMask;
    for (uint32_t n = 0; n < normalCount && c.ok; ++n)
        for (int axis = 0; axis < 3; ++axis) {
            // Form 0 stores no normals: nothing is read and the zeros stay. The narrow signed
            // casts below bring back the sign that Get leaves out, so the byte 0xFF is handed on
            // as -1 and not as 255.
            float v = 0;
            if (form == 1)
                v = UnpackNormal(int8_t(c.Get(1)), false);
            else if (form == 2)
                v = UnpackNormal(int16_t(c.Get(2)), true);
            else if (form == 3)
                v = c.F();
            // Nine floats lie between one normal and the next, so normal 2 starts at float 18. The
            // other six are not written here.
            f.normals[n * 9 + uint32_t(axis)] = v;
        }
    return c.ok;
}

// Converts the frames and links them into a tree, then checks the tree as a whole and collects its
// top frames. It also points each frame at its meshes, skin bones, attachment and shapes, which at
// this time are allocated but mostly not yet converted, so only addresses and counts may be used
// here.
bool Loader::Frames(Carver& positions, Carver& normals, uint32_t* raw1, uint32_t raw1Size, uint32_t* raw2,
                    uint32_t raw2Size, ModelBaseSkinBone** frameSkinList, uint32_t frameSkinListCount) {
    const int frames = base_->frameCount;
    // The word counts of the two bit sets: changes have a bit for each frame and mesh, staleness
    // for each frame. With 40 frames and 30 meshes that is (70 + 32) / 32 = 3 words and (40 + 32)
    // / 32 = 2 words. Adding 32 and not 31 gives at least one word even for a model with neither.
    const uint32_t changeWords = uint32_t(frames + base_->meshCount + 32) / 32, staleWords = uint32_t(frames + 32) / 32;
    const uint32_t raw1At = H(header::kRaw1), raw2At = H(header::kRaw2);
    const uint32_t skinListAt = H(header::kFrameSkinList), firstSkin = H(header::kFirstSkinBone);
    // Chooses between two ways of storing bit ranges. Either each frame has its own ranges, taken
    // over after a bounds check, or the ranges follow from the frame's place in the tree, are
    // computed here, and the stored fields must merely agree.
    const bool rangesOfTree = H(header::kFrameRanges) == header::kRangesOfTree;
    for (int i = 0; i < frames; ++i) {
        ModelBaseFrame& f = base_->frames[i];
        const uint32_t at = frameAt_[size_t(i)];
        f.index = i;
        if (U(at + frame::kIndex) != uint32_t(i) || !Str(U(at + kName), &f.name)) return false;
        // Bit ranges index the model's bit sets: they must stay inside them.
        BitRange* ranges[2] = {&f.changeBits, &f.staleBits};
        const uint32_t rangeAt[2] = {frame::kChangeRange, frame::kStaleRange};
        uint32_t* rawWords[2] = {raw1, raw2};
        const uint32_t rawAt[2] = {raw1At, raw2At}, rawSize[2] = {raw1Size, raw2Size}, words[2] = {changeWords, staleWords};
        uint32_t stored[2][4];  // first word, mask-words offset, word count, own mask
        for (int r = 0; r < 2; ++r)
            for (uint32_t k = 0; k < 4; ++k) stored[r][k] = U(at + rangeAt[r] + 4 * k);
        for (int r = 0; r < 2 && !rangesOfTree; ++r) {
            const uint32_t first = U(at + rangeAt[r]), maskAt = U(at + rangeAt[r] + 4), count = U(at + rangeAt[r] + 8);
            // Without mask words the range is a single word. The test below subtracts instead of
            // adding, so that a huge first or span cannot wrap: with 3 words and first 1 a span of
            // 2 passes, as 2 <= 3 - 1, and a span of 3 is refused.
            const uint32_t span = maskAt ? count : 1;
            if (first >= words[r] || span > words[r] - first || (maskAt && count == 0)) return false;
            ranges[r]->firstWord = int32_t(first);
            ranges[r]->lastMask = 0;  // the file holds each range's own words
            ranges[r]->maskWordCount = int32_t(count);
            ranges[r]->ownMask = U(at + rangeAt[r] + 12);
            if (maskAt) {
                // The mask must start on a whole word of the raw block and end inside it. The
                // first comparison has to come first, because the differences after it are
                // unsigned.
                if (maskAt < rawAt[r] || (maskAt - rawAt[r]) % 4 || uint64_t(maskAt - rawAt[r]) + 4ull * count > rawSize[r])
                    return false;
                // Moves the reference from the image to the copy in the base block: a mask 8 bytes
                // into the raw data becomes a pointer to word 2 of the copy.
                ranges[r]->maskWords = rawWords[r] + (maskAt - rawAt[r]) / 4;
            }
        }
        f.carried[0] = I32(img_ + at + frame::kCarried);
        f.carried[1] = I32(img_ + at + frame::kCarried + 4);
        // The tree: parents come before their children and siblings follow each
        // other, so that every walk of it ends.
        if (!Ref(U(at + frame::kParent), frameAt_, frame::kIndex, base_->frames, &f.parent) ||
            !Ref(U(at + frame::kFirstChild), frameAt_, frame::kIndex, base_->frames, &f.firstChild) ||
            !Ref(U(at + frame::kNextSibling), frameAt_, frame::kIndex, base_->frames, &f.nextSibling))
            return false;
        if (f.parent && f.parent >= &f) return false;
        if (f.firstChild && f.firstChild <= &f) return false;
        if (f.nextSibling && f.nextSibling <= &f) return false;
        const float* floats[3] = {&f.translation.x, &f.scale.x, &f.rotation.x};
        const uint32_t floatAt[3] = {frame::kTranslation, frame::kScale, frame::kRotation};
        // Relies on the y and z of each vector lying directly behind its x.
        for (int v = 0; v < 3; ++v)
            for (int k = 0; k < 3; ++k) const_cast<float*>(floats[v])[k] = Fl(at + floatAt[v] + 4 * uint32_t(k));
        f.rotationOrder = I32(img_ + at + frame::kRotationOrder);
        for (int k = 0; k < 4; ++k) f.quaternion[k] = Fl(at + frame::kQuaternion + 4 * uint32_t(k));
        f.flags = U(at + frame::kFlags);
        f.noBoxTest = I32(img_ + at + frame::kNoBoxTest);
        const uint32_t descendants = U(at + frame::kDescendants), totalMeshes = U(at + frame::kTotalMeshes);
        // Descendants come after their frame, so there cannot be more of them than frames that are
        // left: in a model of 10 frames, frame 7 has at most 2. The computed ranges below depend
        // on this limit to stay inside the bit sets.
        if (descendants > uint32_t(frames - 1 - i) || totalMeshes > uint32_t(base_->meshCount)) return false;
        f.descendantCount = int32_t(descendants);
        f.totalMeshCount = int32_t(totalMeshes);
        if (rangesOfTree) {
            // The frame's bit and its descendants' (inside both bit sets, as the count was
            // checked against the frames after it), over the run of ones the block holds.
            // The record's fields must say the same.
            for (int r = 0; r < 2; ++r) {
                BitRange* range = ranges[r];
                InitSharedBitRange(range, raw1, ModelFrameBit(i), 1 + int(descendants));
                // In this form both ranges, the stale one too, take their masks from the first raw
                // block, so both must have stored that block's offset. The size is tested after
                // the range is made because the word count comes out of that call.
                if (uint64_t(range->maskWordCount) * 4 > raw1Size || stored[r][0] != uint32_t(range->firstWord) ||
                    stored[r][1] != raw1At || stored[r][2] != uint32_t(range->maskWordCount) || stored[r][3] != range->ownMask)
                    return false;
            }
        }
        const uint32_t meshCount = U(at + frame::kMeshCount);
        int firstMesh;
        if (!RefIndex(U(at + frame::kFirstMesh), meshAt_, mesh::kIndex, &firstMesh)) return false;
        // The meshes of a frame are one unbroken run. With 5 meshes in the model and a run
        // starting at 3, a count above 2 is refused.
        if (meshCount && (firstMesh < 0 || meshCount > uint32_t(base_->meshCount - firstMesh))) return false;
        f.meshCount = int32_t(meshCount);
        f.firstMesh = meshCount ? &base_->meshes[firstMesh] : nullptr;
        // Skin bones by position among the 84-byte records.
        const uint32_t skinCount = U(at + frame::kSkinBoneCount), skinAt = U(at + frame::kFirstSkinBone);
        if (skinAt) {
            // The record's number follows from its distance to the first one, so the third record,
            // 168 bytes on, gives 2. If skinAt lies before firstSkin the difference wraps, but the
            // next test refuses that before number is used. The look-up in skinAt_ then confirms
            // that a walked record really lies there.
            const uint32_t number = (skinAt - firstSkin) / skin::kSize;
            if (skinAt < firstSkin || (skinAt - firstSkin) % skin::kSize || number >= skinAt_.size() ||
                skinAt_[number] != skinAt || skinCount > skinAt_.size() - number)
                return false;
            f.firstSkinBone = &base_->skinBones[number];
        } else if (skinCount) {
            return false;
        }
        f.skinBoneCount = int32_t(skinCount);
        const uint32_t listCount = U(at + frame::kSkinListCount), listAt = U(at + frame::kSkinList);
        if (listCount) {
            // The list's entries are four-byte offsets in the image but pointers in the base, so
            // the place is carried over as an entry number and not as a byte distance.
            if (listAt < skinListAt || (listAt - skinListAt) % 4 || (listAt - skinListAt) / 4 > frameSkinListCount ||
                listCount > frameSkinListCount - (listAt - skinListAt) / 4)
                return false;
            // Must be set before FrameVertices is called further down, which holds each bone
            // number of the vertex data against it.
            f.skinBoneUseCount = int32_t(listCount);
            f.skinBoneUses = frameSkinList + (listAt - skinListAt) / 4;
        }
        // Attachments have no index of their own: found by position among the 100-byte records.
        if (const uint32_t attachmentAt = U(at + frame::kAttachment)) {
            const uint32_t firstAttachment = H(header::kFirstAttachment);
            const uint32_t number = (attachmentAt - firstAttachment) / attachment::kSize;
            if (attachmentAt < firstAttachment || (attachmentAt - firstAttachment) % attachment::kSize ||
                number >= attachmentAt_.size() || attachmentAt_[number] != attachmentAt)
                return false;
            f.attachment = &static_cast<BaseAttachment*>(base_->attachments)[number];
        }
        f.smoothingAngle = Fl(at + frame::kSmoothing);
        f.normalsRecalculated = I32(img_ + at + frame::kRecalculated);
        if (!FrameVertices(f, at, positions, normals)) return false;
        const uint32_t shapes = U(at + frame::kShapes);
        // Leads to two words: the number of shapes and a reference to the first. A frame that has
        // them must name a real shape, so the index -1 is refused here too.
        if (shapes) {
            int first;
            if (!Fits(shapes, 8) || !RefIndex(U(shapes + 4), shapeAt_, shape::kIndex, &first) || first < 0 ||
                U(shapes) > shapeAt_.size() - uint32_t(first))
                return false;
            f.shapeCount = int32_t(U(shapes));
            f.firstShape = &base_->shapes[first];
        }
    }
    // Every child is on its parent's chain of children, once.
    std::vector<uint8_t> onChain(size_t(frames), 0);
    // Each walk ends because a sibling was required above to have a higher index than the frame
    // before it. Marking the frames refuses one that hangs on two chains, and the loop after this
    // refuses one that names a parent whose chain leaves it out.
    for (int i = 0; i < frames; ++i)
        for (ModelBaseFrame* c = base_->frames[i].firstChild; c; c = c->nextSibling) {
            if (c->parent != &base_->frames[i] || onChain[size_t(c->index)]) return false;
            onChain[size_t(c->index)] = 1;
        }
    for (int i = 0; i < frames; ++i) {
        ModelBaseFrame& f = base_->frames[i];
        if (f.parent && !onChain[size_t(i)]) return false;
        if (!f.parent) {
            if (base_->topFrameCount >= frames) return false;
            // The count starts at 0 from the zeroed block, and the array has a place for each
            // frame. Top frames are listed in index order, and their number must match the
            // header's in the end.
            base_->topFrames[base_->topFrameCount++] = &f;
        }
    }
    return uint32_t(base_->topFrameCount) == H(header::kTopFrameCount);
}

// Copies the material records and checks the texture numbers in them. It needs the texture count
// but nothing that loading the textures produced.
bool Loader::Materials() {
    const int textures = base_->textureCount;
    // Accepts -1, for no texture, besides the numbers of existing textures.
    auto textureNumber = [&](int32_t t) { return t >= -1 && t < textures; };
    for (int i = 0; i < base_->materialCount; ++i) {
        ModelBaseMaterial& m = base_->materials[i];
        const uint32_t at = materialAt_[size_t(i)];
        if (!Str(U(at + kName), &m.name)) return false;
        float* colors[4] = {m.diffuse, m.ambient, m.specular, m.emissive};
        // Sixteen floats in a row are spread over four colours of four: number 6 goes to
        // colors[1][2], the third part of ambient.
        for (int c = 0; c < 16; ++c) colors[c / 4][c % 4] = Fl(at + material::kColors + 4 * uint32_t(c));
        m.power = Fl(at + material::kColors + 64);
        m.bumpMapped = I32(img_ + at + material::kBumpMapped);
        for (uint32_t layer = 0; layer < 3; ++layer) {
            const uint32_t layerAt = at + material::kLayers + layer * material::kLayerStride;
            const uint32_t count = U(layerAt);
            if (count > material::kEntriesPerLayer) return false;
            m.layerCount[layer] = int32_t(count);
            for (uint32_t e = 0; e < material::kEntriesPerLayer; ++e) {
                ModelMaterialLayerEntry& entry = m.layers[layer][e];
                const uint32_t entryAt = layerAt + 4 + e * material::kEntryBytes;
                entry.texture = I32(img_ + entryAt);
                entry.blendValue = I32(img_ + entryAt + 4);
                entry.words[0] = I32(img_ + entryAt + 8);
                entry.words[1] = I32(img_ + entryAt + 12);
                // All entries of a layer are copied, but only the ones below its count have to
                // name an existing texture, and there -1 is refused as well.
                if (e < count && (entry.texture < 0 || entry.texture >= textures)) return false;
            }
        }
        for (uint32_t w = 0; w < 5; ++w) m.words[w] = I32(img_ + at + material::kWords + 4 * w);
        const int32_t flag = I32(img_ + at + material::kFlag), value = I32(img_ + at + material::kValue);
        m.outlineSize = Fl(at + material::kOutlineSize);
        m.hasTexture = I32(img_ + at + material::kHasTexture);
        m.sphereMap = I32(img_ + at + material::kSphereMap);
        m.sphereTexture = I32(img_ + at + material::kSphereTexture);
        m.toonTexture = I32(img_ + at + material::kToonTexture);
        m.toonTexture2 = I32(img_ + at + material::kToonTexture2);
        m.toonSpecularMode = I32(img_ + at + material::kToonSpecularMode);
        m.texture = I32(img_ + at + material::kTexture);
        // Without the extra block a material takes the loaders' defaults.
        int32_t extra[6] = {0, -1, -1, 2, 1, 0};
        float outline[4] = {0, 0, 0, 1};
        if (const uint32_t extraAt = U(at + material::kExtra)) {
            // The optional block holds six integers and, from byte 24, four floats. It replaces
            // the defaults above as a whole.
            if (!Fits(extraAt, material::kExtraSize)) return false;
            for (uint32_t w = 0; w < 6; ++w) extra[w] = I32(img_ + extraAt + 4 * w);
            for (uint32_t c = 0; c < 4; ++c) outline[c] = Fl(extraAt + 24 + 4 * c);
        }
        m.word = extra[0];
        m.singleTextures[0] = extra[1];
        m.singleTextures[1] = extra[2];
        m.mode0 = extra[3];
        m.mode1 = extra[4];
        std::memcpy(m.outlineColor, outline, sizeof outline);
        // The numbers the drawing takes a texture by; the sphere and toon words are kept as they come.
        if (!textureNumber(m.singleTextures[0]) || !textureNumber(m.singleTextures[1]) || !textureNumber(m.texture))
            return false;
        // The two modes come from the extra block or its defaults, so this call has to follow the
        // assignments above.
        ApplyMaterialWords(&m, m.mode0, m.mode1, m.words, flag, value);
        // Stored after the call, so that the file's own number is what the material ends up with.
        m.value = value;
    }
    return true;
}

// Converts the meshes and their vertices. The image stores each vertex part for the whole mesh
// before the next part, while the base keeps one record per vertex, hence the separate passes
// below that all write into the same records. Frames must have run, as the numbers are checked
// against the frame's position and normal counts.
bool Loader::Meshes(Carver& meshVertices) {
    for (int i = 0; i < base_->meshCount; ++i) {
        ModelBaseMesh& m = base_->meshes[i];
        const uint32_t at = meshAt_[size_t(i)];
        if (!Ref(U(at + mesh::kFrame), frameAt_, frame::kIndex, base_->frames, &m.frame) ||
            !Ref(U(at + mesh::kMaterial), materialAt_, material::kIndex, base_->materials, &m.material))
            return false;
        m.hasDiffuseColors = I32(img_ + at + mesh::kDiffuseColors);
        m.hasSpecularColors = I32(img_ + at + mesh::kSpecularColors);
        m.hasVertexAlpha = I32(img_ + at + mesh::kVertexAlpha);
        m.shapeVertexCount = I32(img_ + at + mesh::kShapeVertices);
        m.visible = img_[at + mesh::kVisible];
        m.cullMode = img_[at + mesh::kCullMode];
        m.hasShapes = img_[at + mesh::kHasShapes];
        const uint32_t sets = img_[at + mesh::kUvSets];
        // The reading loop takes exactly two values for each uv set, so any other number of values
        // would shift the rest of the stream.
        if (sets > 8 || (sets && img_[at + mesh::kUvValues] != 2)) return false;
        m.texCoordSets = uint8_t(sets);
        m.faceVertexBytes = ModelFaceVertexBytes(int(sets));
        const uint32_t flags = U(at + mesh::kVertexFlags), count = U(at + mesh::kVertexCount);
        const uint32_t faces = U(at + mesh::kFaceCount);
        if (count > size_ * 4u || faces > size_) return false;
        // Without a frame a mesh has nothing to index.
        if (!m.frame && (count || faces || U(at + mesh::kListCount))) return false;
        m.vertexCount = int32_t(count);
        m.faceCount = int32_t(faces);
        bool ok = true;
        auto* out = static_cast<uint8_t*>(meshVertices.Take(uint64_t(count) * uint32_t(m.faceVertexBytes), &ok));
        m.faceVertices = out;
        if (!ok) return false;
        // An empty mesh keeps faceVertices null, and its data offset is neither checked nor used.
        if (count == 0) continue;
        const uint32_t data = U(at + mesh::kVertexData);
        if (!Fits(data, 0)) return false;
        Cursor c{img_ + data, img_ + size_};
        const size_t stride = size_t(m.faceVertexBytes);
        const bool shared = flags & mesh::kSharedColors;
        uint32_t colors[2] = {0, 0};
        // A shared colour pair lies at the very front of the stream, before the position numbers.
        // Colours stored for each vertex come only after the normal numbers.
        if (shared) colors[0] = c.Get(4), colors[1] = c.Get(4);
        static const int kBytes[4] = {0, 1, 2, 4};
        // The width is a two-bit code: 0, 1, 2 and 3 stand for 0, 1, 2 and 4 bytes. Code 0 stores
        // nothing and makes every vertex use number 0.
        const int positionBytes = kBytes[(flags >> mesh::kPositionWidthShift) & 3];
        const int normalBytes = kBytes[(flags >> mesh::kNormalWidthShift) & 3];
        for (uint32_t v = 0; v < count && c.ok; ++v) {
            const uint32_t p = positionBytes ? c.Get(positionBytes) : 0;
            // The frame is known to exist here, since a mesh without one was refused if it had
            // vertices. The implied number 0 is tested like any other, so a frame without
            // positions is refused as well.
            if (p >= uint32_t(m.frame->positionCount)) return false;
            PutU32(out + v * stride, p);
        }
        for (uint32_t v = 0; v < count && c.ok; ++v) {
            const uint32_t n = normalBytes ? c.Get(normalBytes) : 0;
            if (n >= uint32_t(m.frame->normalCount)) return false;
            PutU32(out + v * stride + 4, n);
        }
        for (uint32_t v = 0; v < count && c.ok; ++v) {
            if (!shared) colors[0] = c.Get(4), colors[1] = c.Get(4);
            // A vertex record holds the position number at byte 0, the normal number at 4, the two
            // colours at 8 and 12, and the uv pairs from 16 on.
            PutU32(out + v * stride + 8, colors[0]);
            PutU32(out + v * stride + 12, colors[1]);
        }
        const bool packedUv = flags & mesh::kPackedUv;
        for (uint32_t v = 0; v < count && c.ok; ++v)
            for (uint32_t k = 0; k < 2 * sets; ++k)
                PutF32(out + v * stride + 16 + 4 * k, packedUv ? UnpackUv(uint16_t(c.Get(2))) : c.F());
        if (!c.ok) return false;
    }
    // A frame's meshes are its own: their vertices index its positions.
    for (int i = 0; i < base_->frameCount; ++i) {
        const ModelBaseFrame& f = base_->frames[i];
        // Load's rebuilding of normals walks this run and indexes the frame's arrays with the
        // meshes' numbers. Those were checked against m.frame, so m.frame and the frame that lists
        // the mesh must be the same.
        for (int k = 0; k < f.meshCount; ++k)
            if (f.firstMesh[k].frame != &f) return false;
    }
    return true;
}

// Converts the triangle lists and writes the faces of their meshes. All meshes get their face area
// and their run of lists first, because a list is then checked against the run of its own mesh.
// Meshes must have run, as it supplies the vertex counts and frames used here.
bool Loader::Lists(Carver* typeAreas, Carver& listVertices, Carver& faces, Carver& indices) {
    // Faces of each mesh, carved in mesh order and filled from its lists.
    std::vector<int32_t> facesFilled(size_t(base_->meshCount), 0);
    bool ok = true;
    for (int i = 0; i < base_->meshCount; ++i)
        base_->meshes[i].faces = faces.Take(uint64_t(base_->meshes[i].faceCount) * 16, &ok);
    if (!ok) return false;
    for (int i = 0; i < base_->meshCount; ++i) {
        ModelBaseMesh& m = base_->meshes[i];
        const uint32_t at = meshAt_[size_t(i)];
        const uint32_t count = U(at + mesh::kListCount);
        int first;
        if (!RefIndex(U(at + mesh::kFirstList), listAt_, list::kIndex, &first)) return false;
        // As with a frame's meshes, a mesh's lists are one unbroken run, and the subtraction keeps
        // the test from wrapping.
        if (count && (first < 0 || count > uint32_t(base_->triangleListCount - first))) return false;
        m.triangleListCount = int32_t(count);
        m.firstTriangleList = count ? &base_->triangleLists[first] : nullptr;
    }
    for (int i = 0; i < base_->triangleListCount; ++i) {
        ModelBaseTriangleList& l = base_->triangleLists[i];
        const uint32_t at = listAt_[size_t(i)];
        if (U(at + list::kIndex) != uint32_t(i)) return false;
        if (!Ref(U(at + list::kMesh), meshAt_, mesh::kIndex, base_->meshes, &l.mesh) || !l.mesh) return false;
        ModelBaseMesh& m = *l.mesh;
        // A list must lie in the run that its mesh claims. This also refuses a mesh that claims no
        // lists: its run is null with count 0, so no address lies inside.
        if (&l < m.firstTriangleList || &l >= m.firstTriangleList + m.triangleListCount) return false;
        const uint16_t type = U16(img_ + at + list::kType);
        const uint8_t widths = img_[at + list::kWidths];
        const uint32_t vertexCount = U16(img_ + at + list::kVertexCount), indexCount = U16(img_ + at + list::kIndexCount);
        // The low two bits of widths choose 1, 2 or 4 bytes for a vertex number, so 3 is refused;
        // the next two choose 1 or 2 bytes for an index. Indices come in threes, one three for
        // each triangle.
        if (type > 3 || (widths & 3) == 3 || ((widths >> 2) & 3) > 1 || indexCount % 3) return false;
        l.type = int16_t(type);
        l.vertexCount = int32_t(vertexCount);
        l.indexCount = uint16_t(indexCount);
        const uint32_t data = U(at + list::kData);
        if (!Fits(data, 0)) return false;
        Cursor c{img_ + data, img_ + size_};
        // Never null here: the mesh has at least this list in its run, and Meshes refuses a mesh
        // with lists but no frame.
        const ModelBaseFrame& f = *m.frame;
        if (type == 1 || type == 2) {
            const uint32_t bones = c.Get(2);
            // Tested before the count is used to write into l.bones. Each entry read below is a
            // place in the frame's skin-bone list, not a frame number.
            if (bones > 54) return false;
            l.boneCount = int32_t(bones);
            for (uint32_t b = 0; b < bones; ++b) {
                l.bones[b] = uint16_t(c.Get(2));
                if (l.bones[b] >= f.skinBoneUseCount) return false;
            }
        } else if (type == 3) {
            // A type 3 list stores the number of weights where types 1 and 2 have a bone count. It
            // must agree with the frame, because the vertex stride below is worked out from the
            // frame's number.
            if (c.Get(2) != uint32_t(f.maxBonesPerVertex)) return false;
        }
        const int stride = ModelVertexBytes(type, f.maxBonesPerVertex);
        l.softwareStride = int16_t(stride);
        Carver& area = typeAreas[type];
        if (type == 3) {  // each list of free bone count starts on 16 bytes
            // The bytes missing to the next multiple of 16: an address ending in 8 needs 8, one
            // that is already aligned needs (16 - 0) % 16 = 0. ClaimsHeld allows 16 more bytes for
            // each of these lists to make room for this.
            const uint64_t pad = (16 - reinterpret_cast<uintptr_t>(area.at) % 16) % 16;
            if (pad > area.left) return false;
            area.at += pad, area.left -= pad;
        }
        l.vertices = area.Take(uint64_t(vertexCount) * uint32_t(stride), &ok);
        l.faceVertexNumbers = static_cast<int32_t*>(listVertices.Take(uint64_t(vertexCount) * 4, &ok));
        // The three takes share ok, so a region that has run out, because the header claimed less
        // than the lists need, is noticed in the one test after this.
        l.indices = static_cast<uint16_t*>(indices.Take(uint64_t(indexCount) * 2, &ok));
        if (!ok) return false;
        static const int kVertexBytes[3] = {1, 2, 4};
        for (uint32_t v = 0; v < vertexCount && c.ok; ++v) {
            const uint32_t number = c.Get(kVertexBytes[widths & 3]);
            // Vertex numbers point at the mesh's face vertices, while the indices further down
            // point at this list's own vertices. The two steps are joined when the faces are
            // written.
            if (number >= uint32_t(m.vertexCount)) return false;
            l.faceVertexNumbers[v] = int32_t(number);
        }
        const int indexBytes = ((widths >> 2) & 3) ? 2 : 1;
        for (uint32_t k = 0; k < indexCount && c.ok; ++k) {
            const uint32_t index = c.Get(indexBytes);
            if (index >= vertexCount) return false;
            l.indices[k] = uint16_t(index);
        }
        if (!c.ok) return false;
        // The first three types have a fixed vertex size, so counting vertices is enough. A type 3
        // vertex is as wide as its frame's weights require, so bytes are added up instead.
        if (type < 3)
            base_->vertexTotals[type] += int32_t(vertexCount);
        else
            base_->type3VertexBytes += int32_t(vertexCount) * stride;
        // Faces: list type and number, then the three mesh vertices.
        const size_t meshNumber = size_t(l.mesh - base_->meshes);
        // Keeps the lists of one mesh from writing past the area carved for its faces. The area
        // was sized from the mesh's own face count, which may not agree with its lists.
        if (indexCount / 3 > uint32_t(m.faceCount - facesFilled[meshNumber])) return false;
        auto* out = static_cast<int32_t*>(m.faces) + size_t(facesFilled[meshNumber]) * 4;
        for (uint32_t t = 0; t < indexCount / 3; ++t, out += 4) {
            // The type goes in the low 16 bits and the list's number in the high 16: list 5 of
            // type 1 gives 0x00050001. Only the low 16 bits of the number are kept.
            out[0] = int32_t(type | uint32_t(i & 0xFFFF) << 16);
            // Resolves the index through the list to the mesh's vertex: if index 2 stands for mesh
            // vertex 40, the face stores 40. A reader of the faces therefore needs no list.
            for (int k = 0; k < 3; ++k) out[1 + k] = l.faceVertexNumbers[l.indices[t * 3 + uint32_t(k)]];
        }
        facesFilled[meshNumber] += int32_t(indexCount / 3);
    }
    // A mesh whose lists hold fewer faces than it claims would keep zeroed entries at the end, so
    // the numbers must match exactly.
    for (int i = 0; i < base_->meshCount; ++i)
        if (facesFilled[size_t(i)] != base_->meshes[i].faceCount) return false;
    return true;
}

// Decodes one key set from a stream that holds, each part only if the flags or target call for it,
// the shape number, the key count, the timing and the values. The parts have no offsets, so they
// must be read in just this order. Times and values go into the base's key area.
bool Loader::KeySet(uint32_t at, ModelAnimKeySet* out, Carver& keyData) {
    out->kind = img_[at + keyset::kKind];
    out->target = img_[at + keyset::kTarget];
    const uint16_t flags = U16(img_ + at + keyset::kFlags);
    const uint32_t data = U(at + keyset::kData);
    if (!Fits(data, 0)) return false;
    Cursor c{img_ + data, img_ + size_};
    // The number of the shape in the base; the attach refuses one past the base's shapes.
    out->shape = out->target == keyset::kShapeTarget ? int32_t(c.Get(2)) : -1;
    uint32_t count = 1;
    bool ok = true;
    if (flags & keyset::kSingle) {
        // A single key stores neither a count nor a time, so both are supplied here.
        out->keyCount = 1, out->startTime = 0.0f, out->timeStep = 1.0f, out->timed = 0;
    } else {
        count = c.Get((flags & keyset::kCount8) ? 1 : (flags & keyset::kCount16) ? 2
                                                                                 : 4);
        // Every key takes at least two bytes of the image unless the values come from nowhere.
        if (count > size_) return false;
        out->keyCount = int32_t(count);
        // Evenly spaced keys need a start and a step instead of a time for each key. A start
        // flagged as zero takes no bytes from the stream.
        if (flags & keyset::kEven) {
            out->timed = 0;
            out->startTime = (flags & keyset::kStartZero) ? 0.0f : (flags & keyset::kStart16) ? float(c.Get(2))
                                                                                              : c.F();
            out->timeStep = (flags & keyset::kStep16) ? float(c.Get(2)) : c.F();
        } else {
            out->timed = 1;
            auto* times = static_cast<float*>(keyData.Take(uint64_t(count) * 4, &ok));
            if (!ok) return false;
            out->times = times;
            if (flags & keyset::kPackedTimes) {
                float arrayBase;
                // Two separate declarators, so the base byte is certain to be read before the
                // scale byte. As two arguments of one call their order would be left to the
                // compiler.
                const uint8_t baseByte = uint8_t(c.Get(1)), scaleByte = uint8_t(c.Get(1));
                if (!PackedArrayBase(baseByte, &arrayBase)) return false;
                const float scale = PackedArrayScale(scaleByte);
                for (uint32_t k = 0; k < count && c.ok; ++k) times[k] = UnpackArrayValue(uint16_t(c.Get(2)), arrayBase, scale);
            } else {
                for (uint32_t k = 0; k < count && c.ok; ++k) times[k] = c.F();
            }
        }
    }
    // The product is made in 64 bits so that it cannot wrap before Take compares it with the space
    // left. A kind with no values leaves keys null.
    const uint64_t n = uint64_t(count) * uint32_t(keyset::ValuesPerKey(out->kind));
    auto* values = static_cast<float*>(keyData.Take(n * 4, &ok));
    if (!ok) return false;
    out->keys = values;
    // Three ways to store the values: plain floats, 16-bit angles for kinds 1 and 5 when flagged,
    // or 16-bit numbers under a common base and scale. Only the last has two bytes in front, and
    // they are not looked for when there are no values.
    if (!(flags & keyset::kU16Values)) {
        for (uint64_t k = 0; k < n && c.ok; ++k) values[k] = c.F();
    } else if ((out->kind == 1 || out->kind == 5) && (flags & (keyset::kAngleMinusPi | keyset::kAngle))) {
        const bool minusPi = flags & keyset::kAngleMinusPi;
        for (uint64_t k = 0; k < n && c.ok; ++k) values[k] = UnpackAngle(uint16_t(c.Get(2)), minusPi);
    } else if (n) {
        float arrayBase;
        const uint8_t baseByte = uint8_t(c.Get(1)), scaleByte = uint8_t(c.Get(1));
        if (!PackedArrayBase(baseByte, &arrayBase)) return false;
        const float scale = PackedArrayScale(scaleByte);
        for (uint64_t k = 0; k < n && c.ok; ++k) values[k] = UnpackArrayValue(uint16_t(c.Get(2)), arrayBase, scale);
    }
    return c.ok;
}

// Builds the three levels of animation data from the bottom up: the key sets, the sets with their
// runs of animations, then the animations, each with its run of key sets. An animation must belong
// to exactly one set, which both directions of the link have to confirm.
bool Loader::Animations(Carver& keyData, ModelAnimKeySet* keySets, ModelAnimFrameBase* anims, ModelAnimSetBase* sets) {
    const uint32_t keySetCount = H(header::kKeySetCount), keyStride = H(header::kKeySetStride),
                   firstKeySet = H(header::kFirstKeySet);
    for (uint32_t k = 0; k < keySetCount; ++k)
        if (!KeySet(firstKeySet + k * keyStride, &keySets[k], keyData)) return false;
    const uint32_t animCount = H(header::kAnimCount), animStride = H(header::kAnimStride), firstAnim = H(header::kFirstAnim);
    // The set that claims each animation, or -1. The runs of the sets fill it in, and the last
    // loop compares it with the set each animation names.
    std::vector<int> setOfAnim(animCount, -1);
    for (int s = 0; s < base_->animSetCount; ++s) {
        const uint32_t at = setAt_[size_t(s)];
        if (U(at + animset::kIndex) != uint32_t(s)) return false;
        const uint32_t count = U(at + animset::kAnimCount), indexAt = U(at + animset::kFirstAnim);
        uint32_t first = 0;
        if (count) {
            if (!Fits(indexAt, 4)) return false;
            // The set gives the offset of a word, and that word holds the number of its first
            // animation. This is why only four bytes are checked.
            first = U(indexAt);
            if (first > animCount || count > animCount - first) return false;
        }
        const uint32_t flags = U(at + animset::kFlags);
        if (!Str(U(at + kName), &sets[s].name)) return false;
        sets[s].frameCount = int32_t(count);
        sets[s].additive = (flags & animset::kAdditive) ? 1 : 0;
        sets[s].matrixMode = (flags & animset::kMatrixMode) ? 1 : 0;
        sets[s].frames = count ? &anims[first] : nullptr;
        for (uint32_t a = first; a < first + count; ++a) {
            // Refuses runs that overlap. The sum first + count in the loop cannot wrap, since both
            // were held to animCount above.
            if (setOfAnim[a] >= 0) return false;
            setOfAnim[a] = s;
        }
    }
    for (uint32_t a = 0; a < animCount; ++a) {
        const uint32_t at = firstAnim + a * animStride;
        int set;
        // An animation that no set claimed still has -1 in setOfAnim, which differs from any real
        // set, so it is refused here too.
        if (!RefIndex(U(at + anim::kSet), setAt_, animset::kIndex, &set) || set < 0 || set != setOfAnim[a]) return false;
        const int32_t frameIndex = I32(img_ + at + anim::kFrameIndex);
        // -1 is allowed and kept; any other number must be that of an existing frame.
        if (frameIndex < -1 || frameIndex >= base_->frameCount) return false;
        anims[a].frameIndex = frameIndex;
        // One rule for a key set's number: its distance from the first at the header's stride.
        const uint32_t count = U(at + anim::kKeySetCount), keyAt = U(at + anim::kFirstKeySet);
        anims[a].keySetCount = int32_t(count);
        if (!count) continue;
        if (keyAt < firstKeySet || (keyAt - firstKeySet) % keyStride) return false;
        // With a stride of 64 an offset 128 bytes past the first key set gives number 2. The
        // remainder test above makes sure the offset falls on the start of a record.
        const uint32_t number = (keyAt - firstKeySet) / keyStride;
        if (number >= keySetCount || count > keySetCount - number) return false;
        anims[a].keySets = &keySets[number];
    }
    return true;
}

// The header's claims on the vertex block and the base block's index and key
// areas, checked against what the records themselves hold before anything is
// allocated for them: each record's count against the bytes of its own data
// (records never share data, so their bytes add up to at most the image), and
// each claim against the sum over its records. A claim past that is refused,
// so a small file cannot have hundreds of MB allocated for data it lacks.
bool Loader::ClaimsHeld(uint32_t shapeVertexCount) const {
    // Bytes of a vertex number by width code. Code 3 is refused before it is used, so its 0 never
    // counts.
    static const uint32_t kVertexBytes[4] = {1, 2, 4, 0};
    // Frames: positions (6 or 12 bytes each in the image) and normals.
    uint64_t positionBytes = 0, normals = 0, dataBytes = 0, normalsWithoutData = 0;
    // Kept by frame number for the lists further down, whose type 3 vertices are as wide as their
    // frame's weights.
    std::vector<uint32_t> frameWeights(frameAt_.size());
    for (size_t i = 0; i < frameAt_.size(); ++i) {
        const uint32_t at = frameAt_[i];
        const uint16_t flags = U16(img_ + at + frame::kVertexFlags);
        const uint32_t weights = U16(img_ + at + frame::kMaxWeights);
        const uint64_t positions = U(at + frame::kPositionCount), count = U(at + frame::kNormalCount);
        if (weights > 255) return false;
        frameWeights[i] = weights;
        static const uint32_t kNormalBytes[4] = {0, 3, 6, 12};
        // A lower bound: bone pairs and the minimum and extent of packed positions are left out,
        // because the decoder checks them while reading. 100 packed positions and 100 normals of
        // form 2 count as 600 + 600 = 1200 bytes.
        const uint64_t bytes = positions * ((flags & frame::kPackedPositions) ? 6 : 12) + count * kNormalBytes[flags & frame::kNormalFormMask];
        if (bytes && !Fits(U(at + frame::kVertexData), bytes)) return false;
        dataBytes += bytes;
        // Normals of form 0 take nothing in the image but 36 bytes each in memory, so the byte
        // test cannot limit them and they are counted apart.
        if ((flags & frame::kNormalFormMask) == 0) normalsWithoutData += count;
        positionBytes += positions * (12 + 8 * uint64_t(weights));
        normals += count;
    }
    // Normals stored as nothing (all zero) are held to as many as the image has bytes.
    if (normalsWithoutData > size_) return false;
    // Meshes: their vertex records (faces come from the lists). A vertex may
    // take no byte of the image (its numbers implied, its colours shared, no
    // uv): those are held to as many as the image has bytes.
    uint64_t meshVertexBytes = 0, verticesWithoutData = 0;
    for (uint32_t at : meshAt_) {
        const uint32_t sets = img_[at + mesh::kUvSets], flags = U(at + mesh::kVertexFlags);
        const uint64_t count = U(at + mesh::kVertexCount);
        if (sets > 8) return false;
        static const uint32_t kWidthBytes[4] = {0, 1, 2, 4};  // a number's width code: none stored, 8, 16, 32 bits
        // The bytes one vertex takes in the image. Two-byte position and normal numbers, its own
        // colours and one packed uv set make 2 + 2 + 8 + 4 = 16.
        const uint64_t each = uint64_t(kWidthBytes[(flags >> mesh::kPositionWidthShift) & 3]) + kWidthBytes[(flags >> mesh::kNormalWidthShift) & 3] +
                              ((flags & mesh::kSharedColors) ? 0 : 8) + sets * ((flags & mesh::kPackedUv) ? 4 : 8);
        const uint64_t bytes = count * each;
        if (bytes && !Fits(U(at + mesh::kVertexData), bytes)) return false;
        dataBytes += bytes;
        if (each == 0) verticesWithoutData += count;
        meshVertexBytes += count * uint32_t(ModelFaceVertexBytes(int(sets)));
    }
    if (verticesWithoutData > size_) return false;
    // Lists: a byte or more of the image for each vertex number and index.
    uint64_t typeVertices[3] = {}, type3Bytes = 0, listVertices = 0, indices = 0, faces = 0;
    for (uint32_t at : listAt_) {
        const uint16_t type = U16(img_ + at + list::kType);
        const uint8_t widths = img_[at + list::kWidths];
        const uint32_t vertices = U16(img_ + at + list::kVertexCount), count = U16(img_ + at + list::kIndexCount);
        if (type > 3 || (widths & 3) == 3) return false;
        // 30 vertex numbers of two bytes and 60 indices of one byte make 120 bytes. The bone table
        // in front of some lists is left out, so this too is a lower bound.
        const uint64_t bytes = uint64_t(vertices) * kVertexBytes[widths & 3] + uint64_t(count) * (((widths >> 2) & 3) ? 2 : 1);
        if (bytes && !Fits(U(at + list::kData), bytes)) return false;
        dataBytes += bytes;
        listVertices += vertices;
        indices += count;
        faces += count / 3;
        if (type < 3) {
            typeVertices[type] += vertices;
            continue;
        }
        // A free-count list's vertex is as wide as its frame's bone pairs, and starts on 16 bytes.
        int meshNumber, frameNumber;
        if (!RefIndex(U(at + list::kMesh), meshAt_, mesh::kIndex, &meshNumber) || meshNumber < 0 ||
            !RefIndex(U(meshAt_[size_t(meshNumber)] + mesh::kFrame), frameAt_, frame::kIndex, &frameNumber) || frameNumber < 0)
            return false;
        // The 16 on top covers the padding that Lists may put before the list, at most 15 bytes.
        type3Bytes += uint64_t(vertices) * uint32_t(ModelVertexBytes(3, int(frameWeights[size_t(frameNumber)]))) + 16;
    }
    if (dataBytes > size_) return false;
    // A claim may be smaller than the sum and still pass here. If it turns out too small for the
    // records, the carver for that region runs out later and the image is refused then.
    return H(header::kType0Vertices) <= typeVertices[0] && H(header::kType1Vertices) <= typeVertices[1] &&
           H(header::kType2Vertices) <= typeVertices[2] && H(header::kType3Bytes) <= type3Bytes &&
           H(header::kListVertexCount) <= listVertices && H(header::kIndexCount) <= indices &&
           H(header::kFaceCount) <= faces && H(header::kNormalCount) <= normals && H(header::kPositionBytes) <= positionBytes &&
           H(header::kMeshVertexBytes) <= meshVertexBytes &&
           // A key holds at most five floats, and takes at least a byte of the image.
           uint64_t(H(header::kKeyDataBytes)) <= uint64_t(size_) * 20 &&
           // Shape vertices lie in the image at a stride of 16 bytes or more.
           uint64_t(shapeVertexCount) * shape::kVertexValues * 4 <= size_;
}

// Checks everything that can be checked without the base, makes the slot and its two blocks, then
// converts. The order matters: skin bones and strings come before frames, frames before meshes,
// meshes before lists, and normals before tangents. It returns the new handle, or -1 with the slot
// given back.
int Loader::Load(const char* path, const char* name, const char* folder) {
    if (size_ < header::kSize) return Fail(kBroken);
    // Every table first: nothing is allocated from an image whose records do not hold together.
    uint32_t shapeHeader = H(header::kShapeHeader), shapeCount = 0, shapeMeshCount = 0, shapeVertexCount = 0;
    // A zero offset means a model without shapes; the three counts then stay 0 and the shape
    // tables are neither walked nor given space.
    if (shapeHeader) {
        if (!Fits(shapeHeader, shape::kHeaderSize)) return Fail(kBroken);
        shapeCount = U(shapeHeader + shape::kShapeCount);
        shapeMeshCount = U(shapeHeader + shape::kMeshCount);
        shapeVertexCount = U(shapeHeader + shape::kVertexCount);
        if (shapeVertexCount > size_ || U(shapeHeader + shape::kVertexStride) < shape::kVertexValues * 4)
            return Fail(kBroken);
    }
    const uint32_t keyStride = H(header::kKeySetStride), animStride = H(header::kAnimStride);
    if (!Walk(H(header::kFrameCount), H(header::kFirstFrame), frame::kSize, &frameAt_) ||
        !Walk(H(header::kTextureCount), H(header::kFirstTexture), texture::kSize, &textureAt_) ||
        !Walk(H(header::kMaterialCount), H(header::kFirstMaterial), material::kSize, &materialAt_) ||
        !Walk(H(header::kMeshCount), H(header::kFirstMesh), mesh::kSize, &meshAt_) ||
        !Walk(H(header::kAttachmentCount), H(header::kFirstAttachment), attachment::kSize, &attachmentAt_) ||
        !Walk(H(header::kSkinBoneCount), H(header::kFirstSkinBone), skin::kSize, &skinAt_) ||
        !Walk(H(header::kListCount), H(header::kFirstList), list::kSize, &listAt_) ||
        !Walk(H(header::kAnimSetCount), H(header::kFirstAnimSet), animset::kSize, &setAt_) ||
        (shapeHeader && (!Walk(shapeCount, U(shapeHeader + shape::kFirstShape), shape::kSize, &shapeAt_) ||
                         !Walk(shapeMeshCount, U(shapeHeader + shape::kFirstMesh), shape::kMeshSize, &shapeMeshAt_))) ||
        H(header::kKeySetCount) > size_ || H(header::kAnimCount) > size_ ||
        !Strided(H(header::kKeySetCount), H(header::kFirstKeySet), keyStride, keyset::kSize) ||
        !Strided(H(header::kAnimCount), H(header::kFirstAnim), animStride, anim::kSize))
        return Fail(kBroken);
    const uint32_t raw1Size = H(header::kRaw1Size), raw2Size = H(header::kRaw2Size), poolSize = H(header::kPoolSize);
    const uint32_t frameSkinList = H(header::kFrameSkinListCount), uses = H(header::kUseCount);
    // The test on the pool's last byte is what lets Str hand out any offset inside the pool
    // without looking for the end of the string.
    if ((raw1Size && !Fits(H(header::kRaw1), raw1Size)) || (raw2Size && !Fits(H(header::kRaw2), raw2Size)) ||
        (poolSize && (!Fits(H(header::kPool), poolSize) || img_[H(header::kPool) + poolSize - 1] != 0)) ||
        (frameSkinList && !Fits(H(header::kFrameSkinList), uint64_t(frameSkinList) * 4)) ||
        (uses && !Fits(H(header::kUses), uint64_t(uses) * skin::kUseBytes)))
        return Fail(kBroken);

    if (!ClaimsHeld(shapeVertexCount)) return Fail(kBroken);

    char folderCopy[kModelPathAreaBytes + 1];
    // The copy is held to one byte less than the array, so the slash added below has room even
    // behind the longest folder that is accepted. A null folder is taken as an empty one.
    if (StrCopy(folderCopy, kModelPathAreaBytes, folder ? folder : "") != 0) return Fail(kBroken);
    const size_t folderLength = std::strlen(folderCopy);
    // An empty folder gets a slash too and so becomes "/". Either kind of slash at the end is
    // accepted as it is.
    if (folderLength == 0 || (folderCopy[folderLength - 1] != '\\' && folderCopy[folderLength - 1] != '/'))
        StrCat(folderCopy, sizeof folderCopy, "/");
    const char* modelName = name ? name : "";

    // Sizes of the base block, each piece on 16 bytes.
    const uint64_t frames = frameAt_.size(), materials = materialAt_.size(), textures = textureAt_.size(),
                   meshes = meshAt_.size(), skins = skinAt_.size(), lists = listAt_.size(),
                   attachments = attachmentAt_.size(), sets = setAt_.size();
    const uint64_t keySetCount = H(header::kKeySetCount), animCount = H(header::kAnimCount);
    uint64_t size = Align16(sizeof(ModelBaseRecord));
    // The sizes in the order the pieces lie in the block. The calls of next() further down rely on
    // this order, so a piece added here needs its call at the same place there.
    const uint64_t pieces[] = {frames * sizeof(ModelBaseFrame), frames * sizeof(ModelBaseFrame*),
                               uint64_t(frameSkinList) * sizeof(ModelBaseSkinBone*), materials * sizeof(ModelBaseMaterial),
                               attachments * sizeof(BaseAttachment), textures * sizeof(ModelBaseTexture),
                               meshes * sizeof(ModelBaseMesh), skins * sizeof(ModelBaseSkinBone),
                               uint64_t(uses) * skin::kUseBytes, lists * sizeof(ModelBaseTriangleList),
                               uint64_t(H(header::kIndexCount)) * 2, poolSize, raw1Size, raw2Size,
                               uint64_t(H(header::kKeyDataBytes)), keySetCount * sizeof(ModelAnimKeySet),
                               animCount * sizeof(ModelAnimFrameBase), sets * sizeof(ModelAnimSetBase),
                               uint64_t(shapeCount) * sizeof(ModelBaseShape), uint64_t(shapeMeshCount) * sizeof(BaseShapeMesh),
                               std::strlen(folderCopy) + 1, std::strlen(modelName) + 1};
    uint64_t offsets[sizeof pieces / sizeof pieces[0]];
    for (size_t i = 0; i < sizeof pieces / sizeof pieces[0]; ++i) {
        // Each piece starts on a multiple of 16: after a piece of 20 bytes at offset 256 the next
        // starts at 288. An empty piece takes no space and has the same offset as the one after
        // it.
        offsets[i] = size;
        size = Align16(size + pieces[i]);
    }
    if (size > kMaxBlockBytes) return Fail("OM1 LoadModel Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
    // Sizes of the vertex block's regions, in the order they are carved.
    const uint64_t regions[] = {uint64_t(H(header::kType0Vertices)) * 32, uint64_t(H(header::kType1Vertices)) * 48,
                                uint64_t(H(header::kType2Vertices)) * 64, H(header::kType3Bytes),
                                uint64_t(H(header::kListVertexCount)) * 4, uint64_t(H(header::kFaceCount)) * 16,
                                uint64_t(H(header::kNormalCount)) * 36, H(header::kPositionBytes),
                                H(header::kMeshVertexBytes), uint64_t(shapeVertexCount) * shape::kVertexValues * 4};
    // The 16 extra bytes let the first region start at the next aligned address, which can be up
    // to 15 bytes past the start of the block.
    uint64_t vertexBytes = 16;
    for (uint64_t r : regions) vertexBytes += Align16(r);
    if (vertexBytes > kMaxBlockBytes) return Fail("OM1 LoadModel Error : 頂点データ保存用のメモリの確保に失敗しました\n");

    handle_ = AddModelBaseSlot();
    if (handle_ < 0) return -1;
    // The zeroed memory is relied on all through the conversion: counters start at 0, and pointers
    // and weights that no record sets are null and zero.
    auto* block = static_cast<uint8_t*>(TrackedCalloc(size_t(size), __FILE__, __LINE__));
    if (!block) return Fail(nullptr);
    base_ = reinterpret_cast<ModelBaseRecord*>(block);
    // In its slot from the start: any failure from here on frees through DeleteModelBase.
    StoreModelBaseRecord(handle_, base_);
    size_t piece = 0;
    // Hands out the pieces one after another, so each entry of the size table must be taken
    // exactly once, wanted or not.
    auto next = [&]() { return block + offsets[piece++]; };
    base_->frames = reinterpret_cast<ModelBaseFrame*>(next());
    base_->topFrames = reinterpret_cast<ModelBaseFrame**>(next());
    auto** frameSkinEntries = reinterpret_cast<ModelBaseSkinBone**>(next());
    base_->materials = reinterpret_cast<ModelBaseMaterial*>(next());
    // The comma form calls next() even when there are no attachments. Leaving the call out would
    // shift all later pieces by one.
    base_->attachments = attachments ? next() : (next(), nullptr);
    base_->textures = reinterpret_cast<ModelBaseTexture*>(next());
    base_->meshes = reinterpret_cast<ModelBaseMesh*>(next());
    base_->skinBones = reinterpret_cast<ModelBaseSkinBone*>(next());
    base_->skinBoneUses = reinterpret_cast<int32_t*>(next());
    base_->triangleLists = reinterpret_cast<ModelBaseTriangleList*>(next());
    uint8_t* indexArea = next();
    auto* pool = reinterpret_cast<char*>(next());
    auto* raw1 = reinterpret_cast<uint32_t*>(next());
    auto* raw2 = reinterpret_cast<uint32_t*>(next());
    uint8_t* keyArea = next();
    auto* keySets = reinterpret_cast<ModelAnimKeySet*>(next());
    auto* anims = reinterpret_cast<ModelAnimFrameBase*>(next());
    auto* animSets = reinterpret_cast<ModelAnimSetBase*>(next());
    base_->shapes = shapeCount ? reinterpret_cast<ModelBaseShape*>(next()) : (next(), nullptr);
    auto* shapeMeshes = reinterpret_cast<BaseShapeMesh*>(next());
    auto* folderText = reinterpret_cast<char*>(next());
    auto* nameText = reinterpret_cast<char*>(next());
    base_->frameCount = int32_t(frames);
    base_->materialCount = int32_t(materials);
    base_->textureCount = int32_t(textures);
    base_->meshCount = int32_t(meshes);
    base_->skinBoneCount = int32_t(skins);
    base_->skinBoneUseCount = int32_t(uses);
    base_->attachmentCount = int32_t(attachments);
    base_->triangleListCount = int32_t(lists);
    base_->shapeCount = int32_t(shapeCount);
    base_->animSetCount = int32_t(sets);
    base_->animSets = sets ? animSets : nullptr;
    // Set before any of the checks that can still fail, so that a base given up halfway does not
    // hold the block's 0 in its graph fields.
    for (uint64_t i = 0; i < textures; ++i) base_->textures[i].graph = base_->textures[i].secondGraph = -1;

    // Everything the base needs later is copied, since the image is freed as soon as Load returns.
    if (raw1Size) std::memcpy(raw1, img_ + H(header::kRaw1), raw1Size);
    if (raw2Size) std::memcpy(raw2, img_ + H(header::kRaw2), raw2Size);
    if (poolSize) std::memcpy(pool, img_ + H(header::kPool), poolSize);
    if (uses) std::memcpy(base_->skinBoneUses, img_ + H(header::kUses), size_t(uses) * skin::kUseBytes);
    if (!uses) base_->skinBoneUses = nullptr;
    // From here on Str can resolve names, and the names it gives point into the base block.
    pool_ = pool;
    poolSize_ = poolSize;
    std::memcpy(folderText, folderCopy, std::strlen(folderCopy) + 1);
    std::memcpy(nameText, modelName, std::strlen(modelName) + 1);
    base_->folder = folderText;
    base_->name = nameText;
    // The result is not looked at: unlike the folder, a path that does not fit does not refuse the
    // model.
    StrCopy(base_->pathArea, sizeof base_->pathArea, path ? path : "");

    // The frames' skin-bone list: record offsets by position among the skin bones.
    const uint32_t firstSkin = H(header::kFirstSkinBone);
    for (uint32_t i = 0; i < frameSkinList; ++i) {
        const uint32_t offset = U(H(header::kFrameSkinList) + 4 * i);
        // A zero entry stays null in the converted list.
        if (!offset) continue;
        const uint32_t number = (offset - firstSkin) / skin::kSize;
        if (offset < firstSkin || (offset - firstSkin) % skin::kSize || number >= skins || skinAt_[number] != offset)
            return Fail(kBroken);
        frameSkinEntries[i] = &base_->skinBones[number];
    }

    auto* raw = static_cast<uint8_t*>(TrackedCalloc(size_t(vertexBytes), __FILE__, __LINE__));
    if (!raw) return Fail("OM1 LoadModel Error : 頂点データ保存用のメモリの確保に失敗しました\n");
    // Keeps the address as it was allocated, since that is the one to free; the regions start at
    // the aligned address worked out next.
    base_->vertexBlock = raw;
    uint8_t* at = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t(15));
    // One carver for each entry of regions, in the same order. Indexes 0 to 3 are the vertices of
    // the list types, and the references below name the others.
    Carver areas[10];
    for (int i = 0; i < 10; ++i) {
        areas[i].at = regions[i] ? at : nullptr;
        areas[i].left = regions[i];
        at += Align16(regions[i]);
    }
    Carver typeAreas[4] = {areas[0], areas[1], areas[2], areas[3]};
    Carver &listVertices = areas[4], &faces = areas[5], &normals = areas[6], &positions = areas[7],
           &meshVertices = areas[8], &shapeVertices = areas[9];
    Carver indexCarver{indexArea, uint64_t(H(header::kIndexCount)) * 2};
    Carver keyCarver{keyArea, H(header::kKeyDataBytes)};

    // Skin bones before the frames' vertex data, whose bone pairs index them.
    for (uint64_t i = 0; i < skins; ++i) {
        ModelBaseSkinBone& s = base_->skinBones[i];
        const uint32_t rec = skinAt_[i];
        const uint32_t boneFrame = U(rec + skin::kBoneFrame);
        if (boneFrame >= frames) return Fail(kBroken);
        s.boneFrame = int32_t(boneFrame);
        for (uint32_t c = 0; c < 12; ++c) (&s.offset.m[0][0])[c] = Fl(rec + skin::kOffset + 4 * c);
        s.translationOnly = I32(img_ + rec + skin::kTranslationOnly);
        const uint32_t count = U(rec + skin::kUseCount), first = U(rec + skin::kFirstUse);
        s.useCount = int32_t(count);
        if (first) {
            const uint32_t usesAt = H(header::kUses);
            // A use is a pair of four-byte numbers, so the test counts in words: uses starting 16
            // bytes in with a count of 3 need 4 + 6 = 10 words, that is 5 pairs in the model.
            if (first < usesAt || (first - usesAt) % 4 || uint64_t(first - usesAt) / 4 + uint64_t(count) * 2 > uint64_t(uses) * 2)
                return Fail(kBroken);
            s.uses = base_->skinBoneUses + (first - usesAt) / 4;
        }
    }
    for (uint64_t i = 0; i < textures; ++i) {
        ModelBaseTexture& t = base_->textures[i];
        const uint32_t rec = textureAt_[i];
        const char *colorName = nullptr, *alphaName = nullptr;
        // This first pass over the textures only checks their strings, so that a damaged name is
        // found before any texture file is opened. The second pass follows once the frames have
        // been checked too.
        if (U(rec + texture::kIndex) != i || !Str(U(rec + kName), &t.name)) return Fail(kBroken);
        if ((U(rec + texture::kColorName) && !Str(U(rec + texture::kColorName), &colorName)) ||
            (U(rec + texture::kAlphaName) && !Str(U(rec + texture::kAlphaName), &alphaName)))
            return Fail(kBroken);
    }
    if (!Frames(positions, normals, raw1, raw1Size, raw2, raw2Size, frameSkinEntries, frameSkinList))
        return Fail(kBroken);

    // Textures, each loaded from its files beside the model.
    for (uint64_t i = 0; i < textures; ++i) {
        ModelBaseTexture& t = base_->textures[i];
        const uint32_t rec = textureAt_[i];
        const char *colorName = nullptr, *alphaName = nullptr;
        // The results need no test, as the first pass has already resolved the same offsets.
        if (U(rec + texture::kColorName)) Str(U(rec + texture::kColorName), &colorName);
        if (U(rec + texture::kAlphaName)) Str(U(rec + texture::kAlphaName), &alphaName);
        t.normalMap = I32(img_ + rec + texture::kNormalMap);
        t.bumpScale = Fl(rec + texture::kBumpScale);
        t.addressU = I32(img_ + rec + texture::kSampler);
        t.addressV = I32(img_ + rec + texture::kSampler + 4);
        t.filterMode = I32(img_ + rec + texture::kSampler + 8);
        char color[kModelPathAreaBytes], alpha[kModelPathAreaBytes];
        const bool hasColor = colorName && colorName[0], hasAlpha = alphaName && alphaName[0];
        // As every loader: a name that makes no path, or no name at all, is a texture
        // not found, drawn with the stand-in; only a failed load refuses the model.
        const auto full = [this](const char* name, char* out) {
            if (MakeFullPath(name, out, kModelPathAreaBytes, base_->folder) != 0 && StrCopy(out, kModelPathAreaBytes, name) != 0)
                out[0] = 0;
        };
        if (hasColor) full(colorName, color);
        if (hasAlpha) full(alphaName, alpha);
        // With neither name an empty colour path is passed on, not null. With only an alpha name
        // the colour path is null.
        if (!hasColor && !hasAlpha) color[0] = 0;
        const bool loaded = LoadModelTexture(&t.colorFileImage, &t.colorFileSize, &t.alphaFileImage, &t.alphaFileSize, &t.graph,
                                             &t.transparent, &t.colorPath, &t.alphaPath, hasColor || !hasAlpha ? color : nullptr,
                                             hasAlpha ? alpha : nullptr, base_->folder, t.normalMap, t.bumpScale) == 0;
        if (!loaded) {
            LogPrintf("OM1 LoadModel Error : テクスチャ %s の読み込みに失敗しました\n", t.name);
            return Fail(nullptr);
        }
        t.colorPathAllocated = t.colorPath ? 1 : 0;
        t.alphaPathAllocated = t.alphaPath ? 1 : 0;
    }
    if (!Materials()) return Fail(kBroken);
    for (uint64_t i = 0; i < attachments; ++i) {
        BaseAttachment& a = static_cast<BaseAttachment*>(base_->attachments)[i];
        if (!Str(U(attachmentAt_[i] + kName), &a.name)) return Fail(kBroken);
        for (uint32_t v = 0; v < attachment::kValueCount; ++v) a.values[v] = I32(img_ + attachmentAt_[i] + attachment::kValues + 4 * v);
    }
    if (!Meshes(meshVertices)) return Fail(kBroken);

    // Shapes and their meshes' vertices.
    for (uint32_t i = 0; i < shapeMeshCount; ++i) {
        BaseShapeMesh& sm = shapeMeshes[i];
        const uint32_t rec = shapeMeshAt_[i];
        const uint32_t count = U(rec + shape::kMeshVertexCount), data = U(rec + shape::kMeshVertices);
        const uint32_t stride = U(shapeHeader + shape::kVertexStride);
        if (U(rec + shape::kMeshIndex) != i || !Ref(U(rec + shape::kMesh), meshAt_, mesh::kIndex, base_->meshes, &sm.mesh) ||
            (count && !Fits(data, uint64_t(count - 1) * stride + shape::kVertexValues * 4)))
            return Fail(kBroken);
        bool ok = true;
        sm.vertexCount = int32_t(count);
        sm.vertices = static_cast<int32_t*>(shapeVertices.Take(uint64_t(count) * shape::kVertexValues * 4, &ok));
        if (!ok) return Fail(kBroken);
        for (uint32_t v = 0; v < count; ++v) std::memcpy(sm.vertices + v * shape::kVertexValues, img_ + data + v * stride, shape::kVertexValues * 4);
    }
    for (uint32_t i = 0; i < shapeCount; ++i) {
        ModelBaseShape& s = base_->shapes[i];
        const uint32_t rec = shapeAt_[i];
        int first;
        const uint32_t count = U(rec + shape::kShapeMeshCount);
        if (U(rec + shape::kIndex) != i || !Str(U(rec + kName), &s.name) ||
            !Ref(U(rec + shape::kFrame), frameAt_, frame::kIndex, base_->frames, &s.frame) ||
            !RefIndex(U(rec + shape::kFirstShapeMesh), shapeMeshAt_, shape::kMeshIndex, &first) ||
            (count && (first < 0 || count > shapeMeshCount - uint32_t(first))))
            return Fail(kBroken);
        s.meshCount = int32_t(count);
        s.meshes = count ? &shapeMeshes[first] : nullptr;
    }

    // Has to come before the normals are rebuilt, because the faces used there are written here.
    if (!Lists(typeAreas, listVertices, faces, indexCarver)) return Fail(kBroken);

    // Frames flagged so get their normals made again from the faces.
    for (uint64_t i = 0; i < frames; ++i) {
        ModelBaseFrame& f = base_->frames[i];
        if (!f.normalsRecalculated) continue;
        // Clears all nine floats, because the loops below add to the normals instead of setting
        // them.
        for (int n = 0; n < f.normalCount * 9; ++n) f.normals[n] = 0;
        for (int k = 0; k < f.meshCount; ++k) {
            const ModelBaseMesh& m = f.firstMesh[k];
            const auto* vertices = static_cast<const uint8_t*>(m.faceVertices);
            const auto* faceWords = static_cast<const int32_t*>(m.faces);
            for (int face = 0; face < m.faceCount; ++face) {
                Vec3 p[3];
                int32_t normal[3];
                for (int c = 0; c < 3; ++c) {
                    // Goes from the face to its vertex record, then by the number at byte 0 to the
                    // position. The number at byte 4 says which normal the face adds to.
                    const uint8_t* v = vertices + size_t(faceWords[face * 4 + 1 + c]) * size_t(m.faceVertexBytes);
                    const uint8_t* pos = static_cast<const uint8_t*>(f.positions) + size_t(I32(v)) * size_t(f.positionRecordBytes);
                    std::memcpy(&p[c], pos, sizeof(Vec3));
                    normal[c] = I32(v + 4);
                }
                const Vec3 e1 = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
                const Vec3 e2 = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
                Vec3 cross, unit;
                // The cross product of two edges is perpendicular to the face. It is brought to
                // unit length before it is added, so a large face counts no more than a small one.
                Vec3Cross(&cross, &e1, &e2);
                Vec3Normalize(&unit, &cross);
                for (int c = 0; c < 3; ++c) {
                    float* n = f.normals + size_t(normal[c]) * 9;
                    // Faces that share a normal number are smoothed together, while those with
                    // numbers of their own keep a hard edge. Faces pointing along x and y add up
                    // to (1, 1, 0), which becomes about (0.71, 0.71, 0) below.
                    n[0] += unit.x, n[1] += unit.y, n[2] += unit.z;
                }
            }
        }
        for (int n = 0; n < f.normalCount; ++n) {
            float* r = f.normals + size_t(n) * 9;
            const Vec3 sum = {r[0], r[1], r[2]};
            Vec3 unit;
            Vec3Normalize(&unit, &sum);
            r[0] = unit.x, r[1] = unit.y, r[2] = unit.z;
        }
    }
    // Runs for all meshes with a frame, whether or not the normals were rebuilt, and after that
    // rebuilding, which clears the tangents' place too.
    for (uint64_t i = 0; i < meshes; ++i)
        if (base_->meshes[i].frame) BuildVertexTangents(&base_->meshes[i]);

    if (!Animations(keyCarver, keySets, anims, animSets)) return Fail(kBroken);

    SetupModelBaseFrameMatrices(base_);
    // Left to the end, when the positions, normals, tangents and vertex numbers of the lists have
    // their final values.
    for (uint64_t i = 0; i < lists; ++i) SetupTriangleListVertices(&base_->triangleLists[i]);
    const int handle = handle_;
    // Ends the loader's claim on the slot, which now belongs to the caller.
    handle_ = -1;
    return handle;
}

}  // namespace

// Unpacks an image and has a Loader build a model base from it. The result is a handle, or -1 when
// the data is not in this format, is damaged or cannot be loaded. Data without the magic is turned
// away without a message. The caller's image is only read.
int LoadModelFromOM1Image(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    if (!image || size < 4 || std::memcmp(image, kMagic, 4) != 0) return -1;
    const uint32_t streamSize = uint32_t(size - 4);
    // With no output buffer the decoder is asked only for the unpacked size, so that it can be
    // judged before memory is set aside.
    const uint32_t decoded = DecodeEngineLz(image + 4, streamSize, nullptr, 0);
    // The decoded size plus the magic in front must neither wrap nor ask for all memory.
    if (decoded == kEngineLzError || uint64_t(decoded) + kImageBase > kMaxImageBytes)
        return LogAdd("OM1 LoadModel Error : 圧縮データが壊れています\n");
    // Nor ask for more than a model's file of this size can hold; checked before the buffer exists.
    if (uint64_t(decoded) + kImageBase > MaxImageBytesOfFile(uint32_t(size))) {
        LogPrintf("OM1 LoadModel Error : 展開後のサイズ %u バイトがファイルの %u バイトに対して大きすぎます\n", decoded, uint32_t(size));
        return -1;
    }
    // The magic is put back in front of the unpacked data, because the offsets stored in the image
    // count from there.
    const uint64_t total = uint64_t(decoded) + kImageBase;
    auto* buffer = static_cast<uint8_t*>(TrackedAlloc(size_t(total), __FILE__, __LINE__));
    if (!buffer) return LogAdd("OM1 LoadModel Error : 圧縮データを解凍するためのメモリ領域の確保に失敗しました");
    std::memcpy(buffer, kMagic, 4);
    // The second pass does the unpacking and must produce exactly the size the first one gave;
    // otherwise the end of the buffer would be left unwritten.
    if (DecodeEngineLz(image + 4, streamSize, buffer + kImageBase, decoded) != decoded) {
        TrackedFree(buffer);
        return LogAdd("OM1 LoadModel Error : 圧縮データが壊れています\n");
    }
    Loader loader(buffer, uint32_t(total));
    const int handle = loader.Load(path, name, folder);
    // Freed after success and failure alike. This is possible because the base holds copies and no
    // pointers into the image.
    TrackedFree(buffer);
    return handle;
}

}  // namespace pusher_engine
