// x_writer.cpp - the DirectX writer: one emitter per form, one layout.
#include "engine/model/x_writer.h"

#include <cstdio>
#include <cstring>

#include "engine/model/x_format.h"

namespace pusher_engine {

namespace xfile {
namespace {

// Turns a model description into DirectX model text or binary through one set of writer functions,
// so both forms share a single layout. WriteDocument walks the description and calls the Write
// functions, which nest objects between Begin and End and pass numbers to Int and Float. In text
// those numbers go straight to the output; in binary they wait in a pending run, because a list's
// count comes before its values. A run is flushed when the number type changes, when an object,
// reference or string is written, at an item's end if splitting, and in Finish, which then
// prepends the header.
class Emitter {
public:
    Emitter(Form form, bool split) : form_(form), split_(split) {}

    std::string Finish(const std::string& header) {
        Flush();
        return header + out_;
    }

    void Begin(const char* kind, const std::string& name) {
        Flush();
        if (Text()) {
            out_ += std::string(kind) + (name.empty() ? "" : " " + name) + " {\n";
        } else {
            Name(kind);
            if (!name.empty()) Name(name);
            Code(kOpenBrace);
        }
    }
    void End() {
        Flush();
        if (Text())
            out_ += "}\n";
        else
            Code(kCloseBrace);
    }
    // Written as an unnamed brace pair around the name; nothing here checks that an object of that
    // name was written.
    void Reference(const std::string& name) {
        Flush();
        if (Text())
            out_ += "{ " + name + " }\n";
        else
            Code(kOpenBrace), Name(name), Code(kCloseBrace);
    }
    void String(const std::string& s) {
        Flush();
        if (Text()) {
            out_ += "\"" + s + "\";\n";
        } else {
            Code(kString);
            U32(uint32_t(s.size()));
            out_ += s;
            // The 16-bit terminator that follows the characters; the length above does not count
            // it.
            Code(0);
        }
    }
    void Int(int32_t v) {
        if (Text()) {
            out_ += std::to_string(v) + ";";
            return;
        }
        // At most one of the two runs holds values at a time, so flushing the floats first keeps
        // the numbers in call order.
        if (!floats_.empty()) Flush();
        ints_.push_back(uint32_t(v));
    }
    void Float(float v) {
        if (Text()) {
            char buffer[32];
            // Nine significant digits are enough for a 32-bit float to read back as the same
            // value.
            std::snprintf(buffer, sizeof buffer, "%.9g;", double(v));
            out_ += buffer;
            return;
        }
        if (!ints_.empty()) Flush();
        floats_.push_back(v);
    }
    // The end of one item (a face, a key): a new line in text, a new list when splitting.
    void Item() {
        if (Text())
            out_ += "\n";
        else if (split_)
            Flush();
    }
    // A template block and a header object, which the reader skips.
    void Templates() {
        if (Text()) {
            out_ += "template Unused {\n <01234567-89ab-cdef-0123-456789abcdef>\n DWORD value;\n}\n";
            out_ += "Header {\n 1;\n 0;\n 1;\n}\n";
            return;
        }
        Code(kTemplate), Name("Unused"), Code(kOpenBrace), Code(kGuid), out_.append(16, '\x5a');
        Name("DWORD"), Name("value"), Code(kCloseBrace);
        // Code writes straight to the output, so the three pending integers need the explicit
        // Flush, or they would land after the closing brace.
        Name("Header"), Code(kOpenBrace), Int(1), Int(0), Int(1), Flush(), Code(kCloseBrace);
    }

private:
    bool Text() const { return form_ == Form::kText; }
    // Low byte first: kIntegerList (6) becomes 06 00.
    void Code(uint16_t code) { out_.push_back(char(code & 0xFF)), out_.push_back(char(code >> 8)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void Name(const std::string& name) {
        Code(kName);
        U32(uint32_t(name.size()));
        out_ += name;
    }
    // Does nothing in text, where both runs stay empty.
    void Flush() {
        if (!ints_.empty()) {
            // When splitting, a lone integer takes the kInteger code and no count; otherwise even
            // a single value is a list with count 1.
            Code(ints_.size() == 1 && split_ ? kInteger : kIntegerList);
            if (!(ints_.size() == 1 && split_)) U32(uint32_t(ints_.size()));
            for (uint32_t v : ints_) U32(v);
            ints_.clear();
        }
        if (!floats_.empty()) {
            Code(kFloatList);
            U32(uint32_t(floats_.size()));
            for (float v : floats_) {
                if (form_ == Form::kBinary64) {
                    // Widening a float to double is exact, so the 64-bit form carries the same
                    // values as the 32-bit one.
                    const double d = v;
                    char bytes[8];
                    std::memcpy(bytes, &d, 8);
                    out_.append(bytes, 8);
                } else {
                    char bytes[4];
                    std::memcpy(bytes, &v, 4);
                    out_.append(bytes, 4);
                }
            }
            floats_.clear();
        }
    }

    Form form_;
    bool split_;
    std::string out_;
    std::vector<uint32_t> ints_;
    std::vector<float> floats_;
};

// Serves position faces and normal faces alike. Two triangles unsplit join one list of 9 integers
// (2, then 3 and three indices twice); split, they give a lone 2 and two lists of 4.
void WriteFaces(Emitter& e, const std::vector<std::vector<int>>& faces) {
    e.Int(int32_t(faces.size()));
    e.Item();
    for (const auto& face : faces) {
        e.Int(int32_t(face.size()));
        for (int index : face) e.Int(index);
        e.Item();
    }
}

void WriteMaterial(Emitter& e, const MaterialDesc& m) {
    e.Begin(kTemplateNames[kMaterial], m.name);
    // The values have no labels, so their order is the format: 4 face colour, 1 power, 3 specular
    // and 3 emissive, 11 floats in one binary list.
    for (float v : m.face) e.Float(v);
    e.Float(m.power);
    for (float v : m.specular) e.Float(v);
    for (float v : m.emissive) e.Float(v);
    e.Item();
    if (!m.texture.empty()) {
        e.Begin(kTemplateNames[kTextureFilename], "");
        e.String(m.texture);
        e.End();
    }
    e.End();
}

void WriteMesh(Emitter& e, const MeshDesc& m) {
    e.Begin(kTemplateNames[kMesh], m.name);
    e.Int(int32_t(m.vertices.size()));
    e.Item();
    for (const auto& v : m.vertices) e.Float(v[0]), e.Float(v[1]), e.Float(v[2]);
    e.Item();
    WriteFaces(e, m.faces);
    // Normal faces are written only along with normals; without normals they are dropped.
    if (!m.normals.empty()) {
        e.Begin(kTemplateNames[kMeshNormals], "");
        e.Int(int32_t(m.normals.size()));
        for (const auto& n : m.normals) e.Float(n[0]), e.Float(n[1]), e.Float(n[2]);
        e.Item();
        WriteFaces(e, m.normalFaces);
        e.End();
    }
    if (!m.uv.empty()) {
        e.Begin(kTemplateNames[kMeshTextureCoords], "");
        e.Int(int32_t(m.uv.size()));
        for (const auto& t : m.uv) e.Float(t[0]), e.Float(t[1]);
        e.End();
    }
    if (!m.colors.empty()) {
        e.Begin(kTemplateNames[kMeshVertexColors], "");
        e.Int(int32_t(m.colors.size()));
        for (const auto& c : m.colors) {
            // Integers and floats alternate here, so binary lists stay short even unsplit: colours
            // for vertices 0 and 1 give [2, 0], four floats, [1], four floats.
            e.Int(c.vertex);
            for (float v : c.rgba) e.Float(v);
            e.Item();
        }
        e.End();
    }
    if (m.materialList) {
        e.Begin(kTemplateNames[kMeshMaterialList], "");
        // A count of 0 or more is written as given, even if it differs from the entries that
        // follow; at -1, two nested materials and one reference give 3.
        e.Int(m.materialCount >= 0 ? m.materialCount : int32_t(m.materials.size() + m.materialRefs.size()));
        e.Int(int32_t(m.faceMaterials.size()));
        for (int index : m.faceMaterials) e.Int(index);
        e.Item();
        for (const auto& material : m.materials) WriteMaterial(e, material);
        for (const auto& name : m.materialRefs) e.Reference(name);
        e.End();
    }
    for (const auto& s : m.skins) {
        e.Begin(kTemplateNames[kSkinWeights], "");
        e.String(s.frame);
        // This one count stands for both the indices and the weights, so the caller must keep the
        // two vectors equally long.
        e.Int(int32_t(s.vertices.size()));
        for (int v : s.vertices) e.Int(v);
        for (float w : s.weights) e.Float(w);
        // In binary the offset matrix continues the weights' list: 3 weights and the matrix make
        // one list of 19 floats.
        for (float v : s.offset) e.Float(v);
        e.End();
    }
    e.End();
}

void WriteFrame(Emitter& e, const FrameDesc& f) {
    e.Begin(kTemplateNames[kFrame], f.name);
    if (f.hasMatrix) {
        e.Begin(kTemplateNames[kFrameTransformMatrix], "");
        for (float v : f.matrix) e.Float(v);
        e.End();
    }
    for (const auto& mesh : f.meshes) WriteMesh(e, mesh);
    for (const auto& name : f.meshRefs) e.Reference(name);
    // Children are written before this frame's End, so the nesting of the braces alone records the
    // hierarchy.
    for (const auto& child : f.children) WriteFrame(e, child);
    e.End();
}

void WriteAnimationSet(Emitter& e, const AnimationSetDesc& set) {
    e.Begin(kTemplateNames[kAnimationSet], set.name);
    for (const auto& a : set.animations) {
        e.Begin(kTemplateNames[kAnimation], a.name);
        e.Reference(a.frame);
        for (const auto& k : a.keys) {
            e.Begin(kTemplateNames[kAnimationKey], "");
            e.Int(k.type);
            e.Int(int32_t(k.times.size()));
            e.Item();
            // The times set the number of keys, so values must hold at least as many entries.
            for (size_t i = 0; i < k.times.size(); ++i) {
                e.Int(int32_t(k.times[i]));
                // Taken from the key's own values, not from its type: a rotation key at time 10
                // with four values writes 10, 4, then the four floats.
                e.Int(int32_t(k.values[i].size()));
                for (float v : k.values[i]) e.Float(v);
                e.Item();
            }
            e.End();
        }
        e.End();
    }
    e.End();
}

}  // namespace

std::string WriteDocument(const Document& document, Form form, bool splitLists) {
    Emitter e(form, splitLists);
    if (document.templates) e.Templates();
    // Top-level materials and meshes precede the frames, and frames the animation sets, so a name
    // is defined before later objects refer to it.
    for (const auto& m : document.materials) WriteMaterial(e, m);
    for (const auto& m : document.meshes) WriteMesh(e, m);
    for (const auto& f : document.frames) WriteFrame(e, f);
    for (const auto& s : document.animationSets) WriteAnimationSet(e, s);
    // Eight characters, then four for the form and four for the float size, fill the 16 bytes of
    // kHeaderBytes and put the fields at kFormatOffset (8) and kFloatSizeOffset (12).
    std::string header = "xof 0303";
    header += form == Form::kText ? kText : kBinary;
    header += form == Form::kBinary64 ? kDoubleFloats : kSingleFloats;
    return e.Finish(header + (form == Form::kText ? "\n" : ""));
}

}  // namespace xfile

}  // namespace pusher_engine
