// LoadModel's road: the path split, the whole-file read through the file
// layer (folders and archives), the loader order, and the texture images.
#include <doctest/doctest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/archive_access.h"
#include "engine/file/file_access.h"
#include "engine/image/base_image.h"
#include "engine/model/model.h"
#include "testing/model/model_testing.h"
#include "engine/model/mqo_writer.h"
#include "engine/model/om1_writer.h"
#include "engine/model/pmd_writer.h"
#include "engine/model/x_writer.h"
#include "support/engine_test_support.h"
#include "support/file_fixtures.h"
#include "support/image_fixtures.h"
#include "support/model_fixtures.h"

#ifdef _WIN32
#include <direct.h>
// The Windows call takes no access mode, unlike the POSIX one. Either way of removing a folder
// fails while it still holds anything, so the tests delete their files first.
#define MakeFolder(path) _mkdir(path)
#define RemoveFolder(path) _rmdir(path)
#else
#include <sys/stat.h>
#include <unistd.h>
using namespace pusher_engine;

#define MakeFolder(path) mkdir(path, 0755)
#define RemoveFolder(path) rmdir(path)
#endif

namespace {

std::string CurrentFolder() {
    char buffer[kFilePathMax];
    REQUIRE(FileAccessGetCurrentDir(buffer) == 0);
    return buffer;
}

// Two objects, so that the base has a second frame; CheckLoads looks for the name "lid" there.
std::string ModelText() {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("m")};
    d.objects = {fixtures::SquareObject("body", 0), fixtures::SquareObject("lid", 0)};
    return mqo::WriteDocument(d);
}


// Loads through LoadModel and checks the model's base carries the file's frames and name.
void CheckLoads(const char* path, const char* name) {
    CAPTURE(path);
    const int model = LoadModel(path);
    REQUIRE(model >= 0);
    ModelHandleRecord* record = GetModelRecord(model);
    REQUIRE(record);
    CHECK(std::string(record->base->name) == name);
    REQUIRE(record->base->frameCount == 2);
    // The second frame's name shows that the file's content was read through to its last object,
    // not just that some base was made.
    CHECK(std::string(record->base->frames[1].name) == "lid");
    CHECK(DeleteModel(model) == 0);
}

// Makes an uncompressed image of a single colour. The bytes of a pixel are stored blue, green,
// red, so it reads back as red = `red`, green = 0x20, blue = 0x10.
Bytes Tga24(int width, int height, uint8_t red) {
    TgaFixture t;
    t.width = uint16_t(width);
    t.height = uint16_t(height);
    for (int i = 0; i < width * height; ++i) t.data.insert(t.data.end(), {0x10, 0x20, red});
    return MakeTga(t);
}

}  // namespace

TEST_CASE("the path split: folder made full, file name, model name") {
    const std::string cur = CurrentFolder();
    // A relative path is joined to the current folder, and forward slashes come out as
    // backslashes. A folder ends without a separator, except a drive root, which keeps its own as
    // "C:\".
    const struct {
        const char* path;
        std::string folder;
        const char* file;
        // The model name stops at the first dot of the file name, not the last: "a.b.x" gives "a".
        const char* model;
    } cases[] = {
        {"model.x", cur, "model.x", "model"},
        {"data\\model.mqo", cur + "\\data", "model.mqo", "model"},
        {"a.b.x", cur, "a.b.x", "a"},
        {"C:\\model.x", "C:\\", "model.x", "model"},
        {"C:\\models\\coin.mqo", "C:\\models", "coin.mqo", "coin"},
        {"\\model.x", cur, "model.x", "model"},
        {"data/sub/coin.mqo", cur + "\\data\\sub", "coin.mqo", "coin"},
        // 0x83 0x5C is one double-byte character: its second byte is no separator.
        {"data\\\x83\x5C.mqo", cur + "\\data", "\x83\x5C.mqo", "\x83\x5C"},
        {"\x83\x5C\\\x83\x5C.b.mqo", cur + "\\\x83\x5C", "\x83\x5C.b.mqo", "\x83\x5C"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.path);
        char folder[kModelPathAreaBytes], file[kModelNameBytes], model[kModelNameBytes];
        REQUIRE(SplitModelPath(c.path, folder, file, model) == 0);
        CHECK(std::string(folder) == c.folder);
        CHECK(std::string(file) == c.file);
        CHECK(std::string(model) == c.model);
    }
}

TEST_CASE("paths too long for the load's buffers are refused") {
    char folder[kModelPathAreaBytes], file[kModelNameBytes], model[kModelNameBytes];
    // Each long path built in place: GCC's bounds warning misreads a string + literal here.
    std::string longFolder(1100, 'a');
    longFolder.append("\\m.mqo");
    // The file name "m.mqo" is short, so it is the folder alone that does not fit.
    CHECK(SplitModelPath(longFolder.c_str(), folder, file, model) == -1);
    // Here it is the other way round: the folder is one letter and the file name has 304
    // characters.
    CHECK(SplitModelPath(("d\\" + std::string(300, 'n') + ".mqo").c_str(), folder, file, model) == -1);
    fixtures::StartedModelSystem started;
    const int live = GetTrackedAllocCount();
    std::string longName(2000, 'a');
    longName.append(".mqo");
    CHECK(LoadModel(longName.c_str()) == -1);
    // The refusal must also give back whatever the load had allocated by then.
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("models load from a folder and from the archive that stands for it") {
    fixtures::StartedModelSystem started;
    const std::string text = ModelText();
    MakeFolder("data");
    REQUIRE(fixtures::WriteFileBytes("data/model.mqo", fixtures::ToBytes(text)));
    REQUIRE(fixtures::WriteFileBytes("plain.mqo", fixtures::ToBytes(text)));
    CheckLoads("data\\model.mqo", "model");
    CheckLoads("plain.mqo", "plain");
    // With the file and its folder gone, the next load of the same path can succeed only through
    // the archive.
    std::remove("data/model.mqo");
    RemoveFolder("data");

    // From here on "data.pack" can stand for the folder "data". The archive's member is named just
    // "model.mqo", since the folder part of the path is used up by the archive's own name.
    StoreArchiveExtension("pack");
    const fixtures::Bytes archive = fixtures::BuildImage({fixtures::File("model.mqo", text)});
    REQUIRE(!archive.empty());
    REQUIRE(fixtures::WriteFileBytes("data.pack", archive));
    CheckLoads("data\\model.mqo", "model");
    // Archives are closed before the file is removed, because Windows does not normally let an
    // open file be deleted.
    CloseAllArchives();
    std::remove("data.pack");
    std::remove("plain.mqo");
}

TEST_CASE("without a screen a textured model loads with its textures' names from its own folder, and packs them") {
    // As om1pack runs: the model system started, no screen, so no graphic to make.
    fixtures::StartedModelSystem started;
    mqo::Document d;
    mqo::MaterialDesc m("m");
    m.texture = "skin.bmp";
    // The bump map becomes a texture entry of its own, which is why one material gives a
    // textureCount of 2: the colour texture first, then this one.
    m.bump = "maps\\ridges.bmp";
    d.materials = {m};
    d.objects = {fixtures::SquareObject("body", 0)};
    MakeFolder("far");
    REQUIRE(fixtures::WriteFileBytes("far/model.mqo", fixtures::ToBytes(mqo::WriteDocument(d))));
    // The same file by a relative and by a full path. The names kept in the base are relative to
    // the model's folder, so both must give the same ones.
    for (const std::string& path : {std::string("far\\model.mqo"), CurrentFolder() + "\\far\\model.mqo"}) {
        CAPTURE(path);
        const int model = LoadModel(path.c_str());
        REQUIRE(model >= 0);
        const ModelBaseRecord* base = GetModelRecord(model)->base;
        REQUIRE(base->textureCount == 2);
        // The names as the file gives them, beside the model: no file was needed.
        CHECK(std::string(base->textures[0].colorPath) == "skin.bmp");
        CHECK(std::string(base->textures[1].colorPath) == "maps\\ridges.bmp");
        // With no screen the texture entry holds its name and no graphic handle.
        CHECK(base->textures[0].graph == -1);
        // Packed beside it and loaded again: the same names.
        std::vector<uint8_t> packed;
        // The base is packed while the model still lives. The model is the base's only user, so
        // deleting it first would free the base that is to be written.
        REQUIRE(WriteModelBaseOM1(GetModelRecord(model)->baseHandle, &packed) == 0);
        CHECK(DeleteModel(model) == 0);
        REQUIRE(fixtures::WriteFileBytes("far/packed.om1", packed));
        const int again = LoadModel("far\\packed.om1");
        REQUIRE(again >= 0);
        const ModelBaseRecord* read = GetModelRecord(again)->base;
        REQUIRE(read->textureCount == 2);
        CHECK(std::string(read->textures[0].colorPath) == "skin.bmp");
        CHECK(std::string(read->textures[1].colorPath) == "maps\\ridges.bmp");
        // The mark that tells a bump texture from a colour one has to survive packing, not only
        // its name.
        CHECK(read->textures[1].normalMap == 1);
        CHECK(DeleteModel(again) == 0);
        std::remove("far/packed.om1");
    }
    std::remove("far/model.mqo");
    RemoveFolder("far");
}

namespace {

// A model of one triangle whose material names `texture`, in the format of `extension`.
std::string OneTexturedTriangle(const std::string& extension, const std::string& texture) {
    if (extension == "mqo") {
        mqo::Document d;
        mqo::MaterialDesc m("m");
        m.texture = texture;
        d.materials = {m};
        d.objects = {fixtures::SquareObject("body", 0)};
        return mqo::WriteDocument(d);
    }
    if (extension == "x") {
        xfile::Document d;
        xfile::MaterialDesc m;
        m.texture = texture;
        d.meshes = {fixtures::TriangleMesh(m)};
        return xfile::WriteDocument(d, xfile::Form::kText);
    }
    pmd::ModelDesc m = fixtures::TrianglePmd();
    pmd::MaterialDesc material;
    // A material covers a run of indices, and three of them make up the one triangle.
    material.indexCount = 3;
    material.texture = texture;
    m.materials = {material};
    return pmd::WritePmd(m);
}

}  // namespace

TEST_CASE("a texture is looked for where its name leads from the model's folder before any file of its bare name") {
    // The stored name (relative to the model's folder) says which file the lookup took;
    // without a screen nothing is read, so this is what a packed model would name too.
    fixtures::StartedModelSystem started;
    // Each folder is made after its parent, since a single call creates one level only.
    MakeFolder("m");
    MakeFolder("m/sub");
    MakeFolder("m/sub/tex");
    MakeFolder("m/shared");
    MakeFolder("m/sub/表");  // Shift-JIS: the folder's second byte is a backslash's
    // The files the names lead to, and decoys of their bare names in the current folder.
    const char* const files[] = {"m/sub/tex/green.tga", "m/shared/blue.tga", "m/sub/表/表示.tga", "green.tga", "blue.tga",
                                 "表示.tga", "m/sub/side.tga", "only.tga"};
    for (const char* file : files)
        REQUIRE(fixtures::WriteFileBytes(file, Tga24(2, 2, 0x40)));
    struct Case {
        const char* extension;
        const char* texture;  // as the file names it
        const char* stored;   // the name the base keeps
        const char* logged;   // a line a fallback logs, or null (none may be logged)
    };
    // Stored names start from m/sub, the model's folder. "only.tga" lies in the current folder,
    // two levels up, so "gone\only.tga" ends as "..\..\only.tga"; "side.tga" lies beside the model
    // and keeps its bare name.
    const Case cases[] = {
        {"mqo", "tex\\green.tga", "tex\\green.tga", nullptr},
        {"mqo", "..\\shared\\blue.tga", "..\\shared\\blue.tga", nullptr},
        {"x", "tex/green.tga", "tex\\green.tga", nullptr},
        {"x", "..\\shared\\blue.tga", "..\\shared\\blue.tga", nullptr},
        // A text file's escaped backslash ("tex\\green.tga" between its quotes).
        {"x", "tex\\\\green.tga", "tex\\green.tga", nullptr},
        {"x", "..\\\\shared\\\\blue.tga", "..\\shared\\blue.tga", nullptr},
        {"pmd", "tex\\green.tga", "tex\\green.tga", nullptr},
        {"pmd", "..\\shared\\blue.tga", "..\\shared\\blue.tga", nullptr},
        {"mqo", "表\\表示.tga", "表\\表示.tga", nullptr},
        {"x", "表\\\\表示.tga", "表\\表示.tga", nullptr},
        {"pmd", "表\\表示.tga", "表\\表示.tga", nullptr},
        // Missing where named: its bare name beside the model, then in the current folder.
        {"mqo", "gone\\side.tga", "side.tga", "モデルのフォルダの"},
        {"x", "gone/side.tga", "side.tga", "モデルのフォルダの"},
        {"pmd", "gone\\side.tga", "side.tga", "モデルのフォルダの"},
        {"mqo", "gone\\only.tga", "..\\..\\only.tga", "カレントフォルダの"},
        {"pmd", "gone\\only.tga", "..\\..\\only.tga", "カレントフォルダの"},
        // Nowhere: the name as given (drawn as the stand-in), the model still loads.
        {"mqo", "nowhere\\none.tga", "nowhere\\none.tga", nullptr},
        {"x", "nowhere\\\\none.tga", "nowhere\\none.tga", nullptr},
    };
    for (const Case& c : cases) {
        const std::string format = c.extension, named = c.texture;
        CAPTURE(format);
        CAPTURE(named);
        const std::string path = std::string("m/sub/model.") + c.extension;
        REQUIRE(fixtures::WriteFileBytes(path, fixtures::ToBytes(OneTexturedTriangle(c.extension, c.texture))));
        // The log is emptied just before the load and read just after, so the text returned
        // belongs to this case alone and a fallback line from an earlier case cannot satisfy the
        // check.
        const std::string log = [&] {
            fixtures::FreshLog();
            const int model = LoadModel((std::string("m\\sub\\model.") + c.extension).c_str());
            REQUIRE(model >= 0);
            const ModelBaseRecord* base = GetModelRecord(model)->base;
            REQUIRE(base->textureCount == 1);
            REQUIRE(base->textures[0].colorPath);
            CHECK(std::string(base->textures[0].colorPath) == c.stored);
            CHECK(DeleteModel(model) == 0);
            return ReadFileText("Log.txt");
        }();
        CAPTURE(log);
        // A null `logged` asks that no "Load Texture : " line appears at all. That covers a
        // texture found where it was named as well as one found nowhere.
        if (c.logged)
            CHECK(log.find(c.logged) != std::string::npos);
        else
            CHECK(log.find("Load Texture : ") == std::string::npos);
        std::remove(path.c_str());
    }
    for (const char* file : files) std::remove(file);
    // Inner folders come before the ones that hold them, because only an empty folder can be
    // removed.
    for (const char* folder : {"m/sub/tex", "m/sub/表", "m/shared", "m/sub", "m"}) RemoveFolder(folder);
}

TEST_CASE("a file no loader takes gives -1, no message, nothing left allocated") {
    fixtures::StartedModelSystem started;
    // The other two are an empty file and one that has only the first word of an MQO header. Each
    // must be turned down by every loader in turn.
    const char* files[] = {"xof 0303txt", "", "Metasequoia"};  // a DirectX header cut short is no file
    for (const char* content : files) {
        CAPTURE(content);
        REQUIRE(fixtures::WriteFileBytes("other.bin", fixtures::ToBytes(content)));
        // The log's text after the reset is kept for comparison. An unchanged log at the end
        // proves that the refusal wrote nothing, unlike a file that cannot be read.
        const std::string before = fixtures::FreshLog();
        const int live = GetTrackedAllocCount();
        CHECK(LoadModel("other.bin") == -1);
        CHECK(GetTrackedAllocCount() == live);
        CHECK(ReadFileText("Log.txt") == before);
    }
    std::remove("other.bin");
}

TEST_CASE("a missing file and a short read are refused with a message") {
    fixtures::StartedModelSystem started;
    fixtures::FreshLog();
    CHECK(LoadModel("missing.mqo") == -1);
    CHECK(ReadFileText("Log.txt").find("モデルファイル missing.mqo が読み込めませんでした") != std::string::npos);

    REQUIRE(fixtures::WriteFileBytes("short.mqo", fixtures::ToBytes(ModelText())));
    // A file layer whose reads come short, as a damaged archive member does.
    static FileAccessTable shortReads;
    // The table in force is copied and only `read` is replaced, so the file still opens and closes
    // as usual and the failure comes from the read alone.
    shortReads = GetFileAccessTable();
    // Reads half of one item and reports none complete: for one item of 400 bytes, 200 arrive and
    // 0 is returned. It calls the archive table directly, because the table in force is this one
    // and would lead back here. The lambda captures nothing, which is what lets it be stored as a
    // plain function pointer.
    shortReads.read = [](void* buffer, uint32_t size, uint32_t count, FileAccessHandle file) -> uint32_t {
        GetArchiveFileAccessTable().read(buffer, size / 2, 1, file);
        return count == 1 && size > 1 ? 0 : count;
    };
    SetFileAccessTable(&shortReads);
    fixtures::FreshLog();
    const int live = GetTrackedAllocCount();
    CHECK(LoadModel("short.mqo") == -1);
    // The usual table is put back before the checks, since the log and the last load need working
    // reads.
    SetFileAccessTable(nullptr);
    CHECK(GetTrackedAllocCount() == live);
    CHECK(ReadFileText("Log.txt").find("モデルファイル short.mqo が読み込めませんでした") != std::string::npos);
    // The very same file now loads, so the refusal above was due to the short read and not to the
    // file's content.
    CheckLoads("short.mqo", "short");
    std::remove("short.mqo");
}

TEST_CASE("a whole file into memory, from that path only (a file of its bare name elsewhere is not taken)") {
    REQUIRE(fixtures::WriteFileBytes("tex.bin", fixtures::ToBytes("twelve bytes")));
    const struct {
        const char* path;
        int result;
    } cases[] = {{"tex.bin", 0}, {"nowhere\\tex.bin", -1}, {"nowhere\\none.bin", -1}};
    for (const auto& c : cases) {
        CAPTURE(c.path);
        const int live = GetTrackedAllocCount();
        void* image = nullptr;
        int size = -1;
        REQUIRE(LoadModelFileToMemory(c.path, &image, &size) == c.result);
        if (c.result == 0) {
            CHECK(size == 12);
            CHECK(std::memcmp(image, "twelve bytes", 12) == 0);
            // On success the buffer belongs to the caller and goes back through TrackedFree. After
            // a failure there is nothing to free, and the count below holds for both outcomes.
            TrackedFree(image);
        }
        CHECK(GetTrackedAllocCount() == live);
    }
    // Both outputs may be null; the result still tells whether the file could be read.
    CHECK(LoadModelFileToMemory("tex.bin", nullptr, nullptr) == 0);
    std::remove("tex.bin");
}

TEST_CASE("texture images are stretched to the next powers of two, a side of 1 staying 1") {
    // Each side is rounded up by itself: 17 x 2 becomes 32 x 2, and 16 x 9 becomes 16 x 16. Sides
    // that are already powers of two, as in 4 x 8, stay as they are.
    const struct {
        int width, height, outWidth, outHeight;
    } cases[] = {{3, 5, 4, 8}, {1, 1, 1, 1}, {4, 8, 4, 8}, {17, 2, 32, 2}, {16, 9, 16, 16}, {8, 64, 8, 64}, {1, 3, 1, 4}};
    for (const auto& c : cases) {
        CAPTURE(c.width);
        CAPTURE(c.height);
        const Bytes file = Tga24(c.width, c.height, 0x30);
        const int live = GetTrackedAllocCount();
        BASEIMAGE color{}, alpha{};
        // The same file serves as colour and alpha, so both images must come out with the same
        // stretched size.
        REQUIRE(LoadModelTextureImages(&color, &alpha, file.data(), int(file.size()), file.data(), int(file.size()), 0,
                                       0) == 0);
        CHECK(color.width == c.outWidth);
        CHECK(color.height == c.outHeight);
        CHECK(alpha.width == c.outWidth);
        CHECK(alpha.height == c.outHeight);
        int r = 0, g = 0, b = 0;
        // The far corner is read because it is the last pixel the stretch fills; an image left
        // partly unwritten would show up there.
        GetBaseImagePixel(&color, c.outWidth - 1, c.outHeight - 1, &r, &g, &b, nullptr);
        // A stretch of one colour stays that colour (the image layer's bilinear
        // weights sum to just under one, so it may come out one lower).
        CHECK(r >= 0x2F);
        CHECK(r <= 0x30);
        CHECK(g >= 0x1F);
        CHECK(g <= 0x20);
        CHECK(b >= 0x0F);
        CHECK(b <= 0x10);
        // Both images are the caller's to free, and the count after it shows that the load kept
        // nothing else.
        FreeBaseImage(&color);
        FreeBaseImage(&alpha);
        CHECK(GetTrackedAllocCount() == live);
    }
}

TEST_CASE("an alpha image alone gets a white colour image of its size") {
    const Bytes file = Tga24(2, 4, 0x80);
    BASEIMAGE color{}, alpha{};
    // No colour file is given, so the colour image has to take its size, 2 x 4, from the alpha
    // image.
    REQUIRE(LoadModelTextureImages(&color, &alpha, nullptr, 0, file.data(), int(file.size()), 0, 0) == 0);
    CHECK(color.width == 2);
    CHECK(color.height == 4);
    int r = 0, g = 0, b = 0;
    GetBaseImagePixel(&color, 1, 3, &r, &g, &b, nullptr);
    // Three channels of at most 255 add up to 765 only if each of them is full, so one sum is
    // enough to prove white.
    CHECK(r + g + b == 3 * 255);
    FreeBaseImage(&color);
    FreeBaseImage(&alpha);
    const Bytes junk = fixtures::ToBytes("not an image");
    const int live = GetTrackedAllocCount();
    CHECK(LoadModelTextureImages(&color, &alpha, junk.data(), int(junk.size()), nullptr, 0, 0, 0) == -1);
    // The colour file is good this time and only the alpha is junk. A colour image already made
    // must be freed by the failing call, or the allocation count would show it.
    CHECK(LoadModelTextureImages(&color, &alpha, file.data(), int(file.size()), junk.data(), int(junk.size()), 0, 0) ==
          -1);
    CHECK(GetTrackedAllocCount() == live);
}

TEST_CASE("height maps become normal maps") {
    SUBCASE("a constant height gives (0, 0, 1), written as (127, 127, 255)") {
        const Bytes file = Tga24(4, 4, 100);
        BASEIMAGE color{}, alpha{};
        // The last two arguments ask for a normal map and give the height scale. Equal heights
        // have no slope, so the scale does not matter here: 0 is written as trunc(127.5) = 127 and
        // 1 as 255.
        REQUIRE(LoadModelTextureImages(&color, &alpha, file.data(), int(file.size()), nullptr, 0, 1, 0.1f) == 0);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                int r = 0, g = 0, b = 0;
                GetBaseImagePixel(&color, x, y, &r, &g, &b, nullptr);
                CHECK(r == 127);
                CHECK(g == 127);
                CHECK(b == 255);
            }
        }
        FreeBaseImage(&color);
    }
    SUBCASE("a step of 255 with scale 1: normals of +-45 degrees, the right neighbour wrapping") {
        TgaFixture t;
        t.width = 2;
        t.height = 1;
        // Two pixels in blue, green, red order: black, then full red. The height steps from 0 to
        // 255, which at scale 1 is a slope of 1.
        t.data = {0, 0, 0, 0, 0, 255};
        const Bytes file = MakeTga(t);
        BASEIMAGE color{}, alpha{};
        REQUIRE(LoadModelTextureImages(&color, &alpha, file.data(), int(file.size()), nullptr, 0, 1, 1.0f) == 0);
        // (-1, 0, 1) / sqrt 2 and (1, 0, 1) / sqrt 2, each component c written as trunc((c + 1) x 127.5);
        // powers of two already, the two pixels stay as they are.
        REQUIRE(color.width == 2);
        REQUIRE(color.height == 1);
        int r = 0, g = 0, b = 0;
        GetBaseImagePixel(&color, 0, 0, &r, &g, &b, nullptr);
        // The height rises to the right, so x is negative: (-0.7071 + 1) x 127.5 = 37.3 gives 37,
        // and z gives 1.7071 x 127.5 = 217.7, cut to 217. A single row has no slope in y, hence
        // 127.
        CHECK(r == 37);
        CHECK(g == 127);
        CHECK(b == 217);
        // The right neighbour of the last pixel is the first one again, so the height falls from
        // 255 to 0 and x changes sign. Without the wrap there would be no slope here and red would
        // be 127.
        GetBaseImagePixel(&color, 1, 0, &r, &g, &b, nullptr);
        CHECK(r == 217);
        CHECK(g == 127);
        CHECK(b == 217);
        FreeBaseImage(&color);
    }
}
