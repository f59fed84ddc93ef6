// load_mqo.cpp - Metasequoia text models into the intermediate record.
//
// Each "Object" chunk becomes one frame with one mesh; the "Material" chunk
// becomes the record's materials, followed by "NoMaterial" for faces without
// one. Every count, index and material number read from the file is checked
// against what the file holds before it is used.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/log.h"
#include "engine/core/strings.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/paths.h"
#include "engine/model/model.h"
#include "engine/model/mqo_format.h"
#include "engine/model/read_model.h"

namespace pusher_engine {

namespace {

constexpr int kMaxDepth = 256;
constexpr int kMaxTextBytes = 1024;   // names and file names
constexpr int kMinVertexBytes = 6;    // "0 0 0\n": the least text one vertex takes
constexpr int kMinFaceBytes = 10;     // "3 V(0 0 0)"
constexpr int kMinMaterialBytes = 3;  // "\"\"\n"
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

enum TokenKind { kEnd,
                 kQuoted,
                 kPunct,
                 kNumber,
                 kWord,
                 kBad };

struct Token {
    TokenKind kind;
    const char* start;
    int length;
    bool Is(const char* word) const {
        return kind == kWord && int(std::strlen(word)) == length && std::memcmp(start, word, size_t(length)) == 0;
    }
    bool IsPunct(char c) const { return kind == kPunct && start[0] == c; }
};

bool Fail(const char* message) {
    LogAdd(message);
    return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNumberChar(char c) { return IsDigit(c) || c == '-' || c == '.'; }

struct Cursor {
    const char* text;
    int length;
    int pos;

    int Remaining() const { return length - pos; }

    void SkipSpace() {
        while (pos < length && IsSpace(text[pos])) ++pos;
    }
    // Skips spaces and tabs; true at a line end or the end of the input.
    bool AtLineEnd() {
        while (pos < length && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        return pos >= length || text[pos] == '\r' || text[pos] == '\n';
    }

    Token Next() {
        SkipSpace();
        Token t{kEnd, text + pos, 0};
        if (pos >= length) return t;
        const int start = pos;
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            while (pos < length && text[pos] != '"') pos += (IsShiftJisLead(uint8_t(text[pos])) && pos + 1 < length) ? 2 : 1;
            if (pos >= length) return {kBad, text + start, 0};
            ++pos;
            t.kind = kQuoted;
        } else if (c == '(' || c == ')' || c == '{' || c == '}') {
            ++pos;
            t.kind = kPunct;
        } else if (IsNumberChar(c)) {
            while (pos < length && IsNumberChar(text[pos])) ++pos;
            t.kind = kNumber;
        } else if (IsLetter(c)) {
            while (pos < length && (IsLetter(text[pos]) || IsDigit(text[pos]) || text[pos] == '_')) ++pos;
            t.kind = kWord;
        } else {
            return {kBad, text + start, 0};
        }
        t.length = pos - start;
        return t;
    }

    Token Peek() {
        Cursor copy = *this;
        return copy.Next();
    }

    bool Expect(char c) { return Next().IsPunct(c); }

    // From here past the brace that closes the next "{"; quoted strings are
    // stepped over whole. false when the input ends first.
    bool SkipBlock() {
        int depth = 0;
        while (pos < length) {
            const char c = text[pos];
            if (c == '"') {
                ++pos;
                while (pos < length && text[pos] != '"') ++pos;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && depth > 0 && --depth == 0) {
                ++pos;
                return true;
            }
            ++pos;
        }
        return false;
    }
};

// [-]digits[.digits] or [-].digits; anything else is not a number.
bool IsWellFormedNumber(const Token& t, bool allowFraction) {
    if (t.kind != kNumber || t.length > 63) return false;
    int i = t.start[0] == '-' ? 1 : 0;
    int digits = 0;
    bool dot = false;
    for (; i < t.length; ++i) {
        const char c = t.start[i];
        if (IsDigit(c))
            ++digits;
        else if (c == '.' && allowFraction && !dot)
            dot = true;
        else
            return false;
    }
    return digits > 0;
}

bool ParseFloat(const Token& t, float* out) {
    if (!IsWellFormedNumber(t, true)) return false;
    char buffer[64];
    std::memcpy(buffer, t.start, size_t(t.length));
    buffer[t.length] = 0;
    *out = float(StrToDouble(buffer));
    return std::isfinite(*out);
}

bool ParseInt64(const Token& t, int64_t* out) {
    if (!IsWellFormedNumber(t, false) || t.length > 12) return false;
    const bool negative = t.start[0] == '-';
    int64_t value = 0;
    for (int i = negative ? 1 : 0; i < t.length; ++i) value = value * 10 + (t.start[i] - '0');
    *out = negative ? -value : value;
    return true;
}

bool ParseInt(const Token& t, int* out) {
    int64_t value;
    if (!ParseInt64(t, &value) || value < INT32_MIN || value > INT32_MAX) return false;
    *out = int(value);
    return true;
}

// A quoted token's text without its quotes, into a buffer of kMaxTextBytes.
bool ParseQuoted(const Token& t, char* out) {
    if (t.kind != kQuoted || t.length - 2 >= kMaxTextBytes) return false;
    std::memcpy(out, t.start + 1, size_t(t.length - 2));
    out[t.length - 2] = 0;
    return true;
}

struct MqoLoader {
    ReadModelData data;
    Cursor cursor;
    int fileMaterials = 0;
    ReadModelMaterial** materials = nullptr;  // every material, "NoMaterial" last
    int materialCount = 0;
    ReadModelFrame* depthFrames[kMaxDepth] = {};

    bool ReadFloat(float* out) { return ParseFloat(cursor.Next(), out); }
    bool ReadInt(int* out) { return ParseInt(cursor.Next(), out); }

    // Skips "( ... )" of a keyword this loader does not read.
    bool SkipParenValues() {
        for (;;) {
            const Token t = cursor.Next();
            if (t.kind == kEnd || t.kind == kBad) return false;
            if (t.IsPunct(')')) return true;
        }
    }

    // ---------------------------------------------------------------- materials
    bool ReadMaterialFile(int number, const char* what, char* file) {
        const Token t = cursor.Next();
        if (ParseQuoted(t, file) && cursor.Expect(')')) return true;
        LogPrintf("MQO Load Error : No.%d の %s の文字列読み込みに失敗しました", number, what);
        return false;
    }

    // A texture some other material's layers name too (counted as layers take it).
    static bool IsTextureShared(const ReadModelTexture* texture, const ReadModelMaterial* owner) {
        int own = 0;
        for (const ReadModelMaterialLayer& layer : owner->layers)
            for (int i = 0; i < layer.count; ++i) own += layer.textures[i] == texture;
        return texture->layerUses > own;
    }

    bool ReadMaterialLine(int number, ReadModelMaterial* material) {
        float col[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        while (!cursor.AtLineEnd()) {
            const Token keyword = cursor.Next();
            if (keyword.kind != kWord) {
                LogPrintf("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", number);
                return false;
            }
            char name[32];
            std::snprintf(name, sizeof name, "%.*s", keyword.length < 31 ? keyword.length : 31, keyword.start);
            if (!cursor.Expect('(')) {
                LogPrintf("MQO Load Error : No.%d の Material の %s の後に ( がありませんでした", number, name);
                return false;
            }
            char file[kMaxTextBytes];
            int values = 0;
            float v[4] = {};
            if (keyword.Is(mqo::kColor))
                values = 4;
            else if (keyword.Is(mqo::kDiffuse) || keyword.Is(mqo::kAmbient) || keyword.Is(mqo::kEmissive) ||
                     keyword.Is(mqo::kSpecular) || keyword.Is(mqo::kPower))
                values = 1;
            if (values) {
                for (int i = 0; i < values; ++i) {
                    if (!ReadFloat(&v[i])) {
                        LogPrintf("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", number);
                        return false;
                    }
                }
                if (!cursor.Expect(')')) {
                    LogPrintf("MQO Load Error : No.%d の Material の %s の数値の後に ) がありませんでした", number, name);
                    return false;
                }
            }
            if (keyword.Is(mqo::kColor)) {
                std::memcpy(col, v, sizeof col);
            } else if (keyword.Is(mqo::kDiffuse)) {
                material->diffuse = {v[0] * col[0], v[0] * col[1], v[0] * col[2], material->diffuse.a};
            } else if (keyword.Is(mqo::kAmbient)) {
                material->ambient = {v[0], v[0], v[0], 0.0f};
            } else if (keyword.Is(mqo::kEmissive)) {
                material->emissive = {v[0] * col[0], v[0] * col[1], v[0] * col[2], 0.0f};
            } else if (keyword.Is(mqo::kSpecular)) {
                material->specular = {v[0], v[0], v[0], 0.0f};
            } else if (keyword.Is(mqo::kPower)) {
                material->power = v[0];
            } else if (keyword.Is(mqo::kTexture)) {
                if (!ReadMaterialFile(number, mqo::kTexture, file)) return false;
                ReadModelTexture* texture = AddReadModelTexture(&data, file, file, nullptr, 0, 0.1f, 1);
                if (!texture) {
                    LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                    return false;
                }
                if (SetReadModelLayerTexture(&data, material, 0, texture) != 0) {
                    LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                    return false;
                }
            } else if (keyword.Is(mqo::kAlphaPlane)) {
                if (!ReadMaterialFile(number, mqo::kAlphaPlane, file) || !SetAlphaPlane(number, material, file))
                    return false;
            } else if (keyword.Is(mqo::kBump)) {
                if (!ReadMaterialFile(number, mqo::kBump, file)) return false;
                char bare[kMaxTextBytes];
                if (SplitDirAndFileNameOrSelf(file, bare) != 0) return false;
                ReadModelTexture* texture = AddReadModelTexture(&data, bare, file, nullptr, 1, 0.1f, 1);
                if (!texture) {
                    LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                    return false;
                }
                if (SetReadModelLayerTexture(&data, material, 2, texture) != 0) {
                    LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                    return false;
                }
            } else if (!values && !SkipParenValues()) {
                LogPrintf("MQO Load Error : No.%d の Material の読み込み中にエラーが発生しました", number);
                return false;
            }
        }
        material->diffuse.a = col[3];
        return true;
    }

    static int SplitDirAndFileNameOrSelf(const char* path, char* out);

    // The alpha file goes into the material's own first-layer texture: a node
    // that other materials share is copied first, so they keep theirs.
    bool SetAlphaPlane(int number, ReadModelMaterial* material, const char* file) {
        ReadModelMaterialLayer& layer = material->layers[0];
        if (layer.count == 0) {
            ReadModelTexture* texture = AddReadModelTexture(&data, file, "", nullptr, 0, 0.1f, 1);
            if (!texture) {
                LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                return false;
            }
            if (SetReadModelLayerTexture(&data, material, 0, texture) != 0) {
                LogPrintf("MQO Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました", number);
                return false;
            }
        }
        ReadModelTexture* texture = layer.textures[0];
        if (IsTextureShared(texture, material)) {
            texture = CloneReadModelTexture(&data, texture);
            if (!texture) {
                LogPrintf("MQO Load Error : No.%d の aplane の文字列の保存に失敗しました", number);
                return false;
            }
            if (SetReadModelLayerTexture(&data, material, 0, texture) != 0) {
                LogPrintf("MQO Load Error : No.%d の aplane の文字列の保存に失敗しました", number);
                return false;
            }
        }
        if (SetReadModelTextureAlphaPath(&data, texture, file) != 0) {
            LogPrintf("MQO Load Error : No.%d の aplane の文字列の保存に失敗しました", number);
            return false;
        }
        return true;
    }

    bool ReadMaterialChunk() {
        int count = -1;
        if (!ReadInt(&count) || count < 0 || count > cursor.Remaining() / kMinMaterialBytes) {
            LogPrintf("MQO Load Error : マテリアルの数( %d )が不正です", count);
            return false;
        }
        if (!cursor.Expect('{')) return Fail("MQO Load Error : Material 数の後に { がありません\n");
        for (int i = 0; i < count; ++i) {
            char name[kMaxTextBytes];
            if (!ParseQuoted(cursor.Next(), name)) {
                LogPrintf("MQO Load Error : No.%d の Material 名の取得に失敗しました", i);
                return false;
            }
            ReadModelMaterial* material = AddReadModelMaterial(&data, name);
            if (!material) {
                LogPrintf("MQO Load Error : No.%d の Material オブジェクトの追加に失敗しました", i);
                return false;
            }
            if (!ReadMaterialLine(i, material)) return false;
        }
        if (!cursor.Expect('}')) return Fail("MQO Load Error : Material チャンクの終端に } がありません\n");
        fileMaterials = count;
        return true;
    }

    // First pass: the "Material" chunk, every other chunk skipped.
    bool ReadMaterials() {
        cursor.pos = mqo::kBodyStart;
        for (;;) {
            const Token t = cursor.Next();
            if (t.kind == kEnd || t.Is(mqo::kEof)) break;
            if (t.Is(mqo::kMaterialChunk)) {
                if (!ReadMaterialChunk()) return false;
                break;
            }
            if (t.kind != kWord) return Fail("MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
            if (!cursor.SkipBlock()) return Fail("MQO Load Error : 予期せぬ EOF です\n");
        }
        if (!AddReadModelMaterial(&data, mqo::kNoMaterial))
            return Fail("MQO Load Error : Material オブジェクトの追加に失敗しました\n");
        materialCount = data.materials.count;
        materials = static_cast<ReadModelMaterial**>(
            AllocTrackedMemory(sizeof(ReadModelMaterial*) * size_t(materialCount), &data.blocks));
        if (!materials) return Fail("MQO Load Error : Material オブジェクトの追加に失敗しました\n");
        int i = 0;
        for (auto* m = reinterpret_cast<ReadModelMaterial*>(data.materials.head); m; m = m->next) materials[i++] = m;
        return true;
    }

    // ---------------------------------------------------------------- objects
    bool ObjectError(const char* object) {
        LogPrintf("MQO Load Error : Object %s チャンクの解析中にエラーが発生しました", object);
        return false;
    }

    // "<count> {" of a vertex or face list; a count the rest of the file cannot
    // hold (at minBytes an entry) is refused before anything is allocated.
    bool ReadListStart(const char* object, const char* list, int minBytes, int* count) {
        *count = -1;
        if (!ReadInt(count) || *count < 0 || *count > cursor.Remaining() / minBytes) {
            LogPrintf("MQO Load Error : Object %s チャンクの %s の数( %d )が不正です", object, list, *count);
            return false;
        }
        if (!cursor.Expect('{')) {
            LogPrintf("MQO Load Error : Object %s チャンクの %s 後に { がありません", object, list);
            return false;
        }
        return true;
    }

    bool ReadVertices(const char* object, ReadModelMesh* mesh) {
        int count;
        if (!ReadListStart(object, mqo::kVertex, kMinVertexBytes, &count)) return false;
        auto* positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(count), &data.blocks));
        if (!positions) {
            LogPrintf("MQO Load Error : Object %s チャンクの頂点座標を保存するメモリ領域の確保に失敗しました", object);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            Vec3& p = positions[i];
            if (!ReadFloat(&p.x) || !ReadFloat(&p.y) || !ReadFloat(&p.z)) return ObjectError(object);
            p.z = -p.z;
        }
        if (!cursor.Expect('}')) {
            LogPrintf("MQO Load Error : Object %s チャンクの vertex の終端に } がありません", object);
            return false;
        }
        mesh->positions = positions;
        mesh->positionCount = count;
        return true;
    }

    // Per-corner entries grow as faces of many corners come.
    template <typename T>
    bool Reserve(T** array, int* capacity, int used, int more) {
        if (used + more <= *capacity) return true;
        const int grown = used + more > *capacity * 2 ? used + more : *capacity * 2;
        auto* bigger = static_cast<T*>(AllocTrackedMemory(sizeof(T) * size_t(grown), &data.blocks));
        if (!bigger) return false;
        if (used) std::memcpy(bigger, *array, sizeof(T) * size_t(used));
        *array = bigger;
        *capacity = grown;
        return true;
    }

    bool FaceError(const char* object, const char* what) {
        LogPrintf("MQO Load Error : Object %s チャンクの face の %s", object, what);
        return false;
    }

    bool ReadFaces(const char* object, ReadModelMesh* mesh) {
        int count;
        if (!ReadListStart(object, mqo::kFace, kMinFaceBytes, &count)) return false;
        // Most faces are triangles: room for that many corners in one block.
        ReadModelFace* faces = AddReadModelFaces(&data, count, 0);
        if (!faces || ReserveReadModelCorners(&data, int64_t(count) * 3) != 0) {
            LogPrintf("MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました", object);
            return false;
        }
        int uvCapacity = 0, colorCapacity = 0, uvUsed = 0, colorUsed = 0;
        ReadModelTexCoord* uvs = nullptr;
        ReadModelColor* colors = nullptr;
        if (!Reserve(&uvs, &uvCapacity, 0, count * 4)) {
            LogPrintf("MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました", object);
            return false;
        }
        if (!Reserve(&colors, &colorCapacity, 0, count * 4)) {
            LogPrintf("MQO Load Error : Object %s チャンクの 頂点カラーを保存するメモリ領域の確保に失敗しました", object);
            return false;
        }
        auto* materialMap = static_cast<int32_t*>(AllocTrackedMemory(sizeof(int32_t) * size_t(materialCount), &data.blocks));
        if (!materialMap) return ObjectError(object);
        for (int i = 0; i < materialCount; ++i) materialMap[i] = -1;

        int kept = 0;
        bool anyColor = false;
        for (int i = 0; i < count; ++i) {
            int corners = 0;
            if (!ReadInt(&corners) || corners < 0) return ObjectError(object);
            if (!cursor.Next().Is(mqo::kFaceVertices)) return FaceError(object, "頂点数の数の後に V がありません");
            if (!cursor.Expect('(')) return FaceError(object, "V の ( がありません");
            int32_t index[kReadModelFaceCornerMax];
            for (int c = 0; c < corners; ++c) {
                int v = -1;
                if (!ReadInt(&v) || v < 0 || v >= mesh->positionCount) {
                    LogPrintf("MQO Load Error : Object %s チャンクの face の %d番目の V の頂点インデックスが不正です", object, i);
                    return false;
                }
                if (c < kReadModelFaceCornerMax) index[c] = v;
            }
            if (!cursor.Expect(')')) return FaceError(object, "V の ) がありません");

            int material = -1;
            bool hasUv = false, hasColor = false;
            float uv[2 * kReadModelFaceCornerMax];
            uint32_t color[kReadModelFaceCornerMax];
            for (;;) {
                const Token t = cursor.Peek();
                if (t.kind != kWord) break;
                cursor.Next();
                if (t.Is(mqo::kFaceMaterial)) {
                    if (!cursor.Expect('(')) return FaceError(object, "M の ( がありません");
                    if (!ReadInt(&material) || material < 0 || material >= fileMaterials)
                        return FaceError(object, "M のマテリアル番号が不正です");
                    if (!cursor.Expect(')')) return FaceError(object, "M の ) がありません");
                } else if (t.Is(mqo::kFaceUv)) {
                    if (!cursor.Expect('(')) return FaceError(object, "UV の ( がありません");
                    for (int c = 0; c < corners * 2; ++c) {
                        float value;
                        if (!ReadFloat(&value)) return ObjectError(object);
                        if (c < 2 * kReadModelFaceCornerMax) uv[c] = value;
                    }
                    if (!cursor.Expect(')')) return FaceError(object, "UV の ) がありません");
                    hasUv = true;
                } else if (t.Is(mqo::kFaceColor)) {
                    if (!cursor.Expect('(')) return FaceError(object, "COL の ( がありません");
                    for (int c = 0; c < corners; ++c) {
                        int64_t value;
                        if (!ParseInt64(cursor.Next(), &value) || value < 0 || value > 0xFFFFFFFFll)
                            return ObjectError(object);
                        if (c < kReadModelFaceCornerMax) color[c] = uint32_t(value);
                    }
                    if (!cursor.Expect(')')) return ObjectError(object);
                    hasColor = true;
                } else if (!cursor.Expect('(') || !SkipParenValues()) {
                    return ObjectError(object);
                }
            }

            // The material enters the mesh's list even when the face is dropped below.
            const int m = material >= 0 ? material : materialCount - 1;
            if (materialMap[m] < 0) {
                materialMap[m] = AddReadModelMeshMaterial(mesh, materials[m]);
                if (materialMap[m] < 0) {
                    LogPrintf("MQO Load Error : Object %s チャンクのマテリアルの数が %d を超えています", object,
                              kReadModelMeshMaterialMax);
                    return false;
                }
            }
            if (corners < 3 || corners > kReadModelFaceCornerMax) continue;  // lines and points draw nothing

            if (!Reserve(&uvs, &uvCapacity, uvUsed, corners) || !Reserve(&colors, &colorCapacity, colorUsed, corners)) {
                LogPrintf("MQO Load Error : Object %s チャンクの uv座標を保存するメモリ領域の確保に失敗しました", object);
                return false;
            }
            ReadModelFace& face = faces[kept++];
            if (SetReadModelFaceCorners(&data, &face, corners) != 0) {
                LogPrintf("MQO Load Error : Object %s チャンクの面情報を保存するメモリ領域の確保に失敗しました", object);
                return false;
            }
            face.materialIndex = materialMap[m];
            anyColor = anyColor || hasColor;
            const ReadModelColor tint = material >= 0 ? materials[m]->diffuse : ReadModelColor{1.0f, 1.0f, 1.0f, 1.0f};
            for (int c = 0; c < corners; ++c) {
                face.positionIndex[c] = index[c];
                face.uvIndex[0][c] = uvUsed;
                face.colorIndex[c] = colorUsed;
                uvs[uvUsed++] = hasUv ? ReadModelTexCoord{uv[2 * c], uv[2 * c + 1], 0.0f} : ReadModelTexCoord{};
                ReadModelColor& out = colors[colorUsed++];
                out = {1.0f, 1.0f, 1.0f, 1.0f};
                if (hasColor) {
                    out.r = float(color[c] & 0xFF) / 255.0f * tint.r;
                    out.g = float((color[c] >> 8) & 0xFF) / 255.0f * tint.g;
                    out.b = float((color[c] >> 16) & 0xFF) / 255.0f * tint.b;
                    out.a = float(color[c] >> 24) / 255.0f * tint.a;
                }
            }
        }
        if (!cursor.Expect('}')) {
            LogPrintf("MQO Load Error : Object %s チャンクの face の終端に } がありません", object);
            return false;
        }
        mesh->faces = faces;
        mesh->faceCount = kept;
        mesh->texCoords[0] = uvs;
        mesh->texCoordCount[0] = uvUsed;
        // Colours only when a face gives them: white ones would stand in for the
        // material's diffuse colour under lights, so every model lit white.
        mesh->colors = anyColor ? colors : nullptr;
        mesh->colorCount = anyColor ? colorUsed : 0;
        return true;
    }

    // Mirrored copies: copy c (in order of the axis subsets s within the mirror
    // axes) negates the axes of s; a vertex at 0 on every axis of s is shared
    // with the original, and a copy through an odd number of axes turns its
    // faces around so they still face outwards.
    bool Mirror(const char* object, ReadModelMesh* mesh, int axes) {
        int subsets[7], copies = 0;
        for (int s = 1; s <= 7; ++s)
            if ((s & ~axes) == 0) subsets[copies++] = s;
        if (!copies) return true;
        const int vc = mesh->positionCount, fc = mesh->faceCount, total = copies + 1;
        auto* positions = static_cast<Vec3*>(AllocTrackedMemory(sizeof(Vec3) * size_t(vc) * size_t(total), &data.blocks));
        if (!positions) {
            LogPrintf("MQO Load Error : Object %s チャンクのミラーリング頂点データ格納用メモリの確保に失敗しました", object);
            return false;
        }
        int64_t cornerTotal = 0;
        for (int f = 0; f < fc; ++f) cornerTotal += mesh->faces[f].cornerCount;
        ReadModelFace* faces = AddReadModelFaces(&data, fc * total, 0);
        if (!faces || ReserveReadModelCorners(&data, cornerTotal * copies) != 0) {
            LogPrintf("MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました", object);
            return false;
        }
        if (vc) std::memcpy(positions, mesh->positions, sizeof(Vec3) * size_t(vc));
        if (fc) std::memcpy(faces, mesh->faces, sizeof(ReadModelFace) * size_t(fc));
        for (int c = 1; c <= copies; ++c) {
            const int s = subsets[c - 1];
            const float sx = (s & 1) ? -1.0f : 1.0f, sy = (s & 2) ? -1.0f : 1.0f, sz = (s & 4) ? -1.0f : 1.0f;
            for (int v = 0; v < vc; ++v) {
                const Vec3& p = mesh->positions[v];
                positions[c * vc + v] = {p.x * sx, p.y * sy, p.z * sz};
            }
            const bool reverse = __builtin_popcount(unsigned(s)) & 1;
            for (int f = 0; f < fc; ++f) {
                const ReadModelFace& from = mesh->faces[f];
                ReadModelFace& to = faces[c * fc + f];
                to = from;
                const int n = from.cornerCount;
                // The copy writes its corners into a run of its own.
                if (SetReadModelFaceCorners(&data, &to, n) != 0) {
                    LogPrintf("MQO Load Error : Object %s チャンクのミラーリング面データ格納用メモリの確保に失敗しました", object);
                    return false;
                }
                for (int k = 0; k < n; ++k) {
                    const int src = reverse ? n - 1 - k : k;
                    const int p = from.positionIndex[src];
                    const Vec3& at = mesh->positions[p];
                    const bool shared = (!(s & 1) || at.x == 0.0f) && (!(s & 2) || at.y == 0.0f) && (!(s & 4) || at.z == 0.0f);
                    to.positionIndex[k] = shared ? p : p + c * vc;
                    to.normalIndex[k] = from.normalIndex[src];
                    to.colorIndex[k] = from.colorIndex[src];
                    for (int set = 0; set < kReadModelTexCoordSets; ++set)
                        if (to.uvIndex[set] && from.uvIndex[set]) to.uvIndex[set][k] = from.uvIndex[set][src];
                }
            }
        }
        mesh->positions = positions;
        mesh->positionCount = vc * total;
        mesh->faces = faces;
        mesh->faceCount = fc * total;
        return true;
    }

    bool ReadObject() {
        char object[kMaxTextBytes];
        if (!ParseQuoted(cursor.Next(), object))
            return Fail("MQO Load Error : Object チャンクの名前の取得に失敗しました\n");
        if (!cursor.Expect('{')) return Fail("MQO Load Error : Object チャンク名の後に { がありません\n");

        // Without "depth" the object sits at the top level.
        int depth = 0;
        if (cursor.Peek().Is(mqo::kDepth)) {
            cursor.Next();
            if (!ReadInt(&depth) || depth < 0 || depth >= kMaxDepth) return ObjectError(object);
        }
        ReadModelFrame* frame = AddReadModelFrame(&data, object, depth > 0 ? depthFrames[depth - 1] : nullptr);
        if (!frame) return Fail("MQO Load Error : フレームオブジェクトの追加に失敗しました\n");
        depthFrames[depth] = frame;
        ReadModelMesh* mesh = AddReadModelMesh(&data, frame);
        if (!mesh) return Fail("MQO Load Error : メッシュオブジェクトの追加に失敗しました\n");

        int mirror = 0, mirrorAxes = 0;
        for (;;) {
            const Token t = cursor.Next();
            if (t.IsPunct('}')) break;
            if (t.kind == kEnd) return Fail("MQO Load Error : 予期せぬ EOF です\n");
            if (t.kind != kWord) return ObjectError(object);
            bool ok = true;
            if (t.Is(mqo::kVisible)) {
                int visible = 0;
                ok = ReadInt(&visible);
                frame->flag = visible == mqo::kVisibleValue ? 1 : 0;
            } else if (t.Is(mqo::kScale)) {
                ok = ReadFloat(&frame->scale.x) && ReadFloat(&frame->scale.y) && ReadFloat(&frame->scale.z);
            } else if (t.Is(mqo::kRotation)) {
                // Degrees into radians; mirroring z turns the x and y angles around.
                Vec3 r{};
                ok = ReadFloat(&r.x) && ReadFloat(&r.y) && ReadFloat(&r.z);
                frame->rotation = {float(-r.x * kDegreesToRadians), float(-r.y * kDegreesToRadians),
                                   float(r.z * kDegreesToRadians)};
            } else if (t.Is(mqo::kTranslation)) {
                Vec3& p = frame->translation;
                ok = ReadFloat(&p.x) && ReadFloat(&p.y) && ReadFloat(&p.z);
                p.z = -p.z;
            } else if (t.Is(mqo::kFacet)) {
                float degrees = 0;
                ok = ReadFloat(&degrees);
                frame->smoothingAngle = float(degrees * kDegreesToRadians);
            } else if (t.Is(mqo::kMirrorAxis)) {
                ok = ReadInt(&mirrorAxes);
            } else if (t.Is(mqo::kMirror)) {
                ok = ReadInt(&mirror);
            } else if (t.Is(mqo::kVertex)) {
                if (!ReadVertices(object, mesh)) return false;
            } else if (t.Is(mqo::kFace)) {
                if (!ReadFaces(object, mesh)) return false;
            } else {
                ok = SkipObjectValues();
            }
            if (!ok) return ObjectError(object);
        }

        if (mesh->faceCount == 0 ||
            (mesh->materialCount == 1 && mesh->materials[0]->diffuse.a == 0.0f)) {
            RemoveReadModelMesh(&data, frame, mesh);
        } else if (mirror == 1 && !Mirror(object, mesh, mirrorAxes & 7)) {
            return false;
        }
        return true;
    }

    // The values of an object keyword this loader does not read: the rest of
    // its line, or a block when one opens there.
    bool SkipObjectValues() {
        while (!cursor.AtLineEnd()) {
            const Token t = cursor.Peek();
            if (t.kind == kBad) return false;
            if (t.IsPunct('{')) return cursor.SkipBlock();
            cursor.Next();
        }
        return true;
    }

    // Second pass: every "Object" chunk until "Eof".
    bool ReadObjects() {
        cursor.pos = mqo::kBodyStart;
        for (;;) {
            const Token t = cursor.Next();
            if (t.kind == kEnd || t.Is(mqo::kEof)) return true;
            if (t.Is(mqo::kObjectChunk)) {
                if (!ReadObject()) return false;
                continue;
            }
            if (t.kind != kWord) return Fail("MQO Load Error : チャンク解析中に文字列解析エラーが発生しました\n");
            if (!cursor.SkipBlock()) return Fail("MQO Load Error : 予期せぬ EOF です\n");
        }
    }
};

int MqoLoader::SplitDirAndFileNameOrSelf(const char* path, char* out) {
    return SplitDirAndFileName(path, out, kMaxTextBytes, nullptr, 0);
}

}  // namespace

int LoadMqoModel(const uint8_t* image, int size, const char* path, const char* name, const char* folder) {
    if (size < mqo::kSignatureLength || std::memcmp(image, mqo::kSignature, mqo::kSignatureLength) != 0) return -1;
    if (size < mqo::kBodyStart) return LogAdd("MQO Load Error : 予期せぬ EOF です\n");

    auto* loader = static_cast<MqoLoader*>(TrackedCalloc(sizeof(MqoLoader), __FILE__, __LINE__));
    if (!loader) return -1;
    new (loader) MqoLoader();
    ReadModelData& data = loader->data;
    InitReadModelData(&data);
    data.filePath = AddReadModelString(&data, path);
    data.name = AddReadModelString(&data, name);
    data.faceWinding = 0;
    data.rebuildNormals = 1;
    data.fileBytes = size;
    data.cornerTexCoordSets = 1;
    loader->cursor = {reinterpret_cast<const char*>(image), size, 0};

    int handle = -1;
    if (data.filePath && data.name && loader->ReadMaterials() && loader->ReadObjects())
        handle = ConvertReadModelToModelBase(&data, folder);
    TerminateReadModelData(&data);
    TrackedFree(loader);
    return handle;
}

}  // namespace pusher_engine
