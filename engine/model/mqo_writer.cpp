// mqo_writer.cpp - writes Metasequoia text models.
#include "engine/model/mqo_writer.h"

#include <cstdio>
#include <string_view>

#include "engine/model/mqo_format.h"

namespace pusher_engine {

namespace mqo {

// Prints six decimals, then trims: 0.500000 becomes 0.5 and 5.000000 becomes 5. A magnitude that
// rounds to zero at six decimals comes out as 0.
std::string FormatNumber(double value) {
    // The widest float prints 39 digits before the point, so with sign, point and decimals it
    // still fits.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string text = buffer;
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    // The trim above stops at the point, which shields the whole part's zeros: 100.000000 shrinks
    // to "100." and then to 100.
    if (text.back() == '.') text.pop_back();
    // A tiny negative such as -0.0000001 prints as -0.000000 and trims to "-0".
    if (text == "-0") text = "0";
    return text;
}

namespace {

// Appends the pieces in order (one append each: no temporaries of joined pieces).
void Put(std::string& out, std::initializer_list<std::string_view> pieces) {
    // The views may point into temporary strings of the caller's argument list, which live until
    // the Put call's statement ends.
    for (std::string_view piece : pieces) out.append(piece);
}

// With the four colour values this gives, for example, " col(1 1 1 1)"; the leading space parts it
// from whatever precedes it on the line.
void Keyword(std::string& out, const char* keyword, std::initializer_list<double> values) {
    Put(out, {" ", keyword, "("});
    bool first = true;
    for (double v : values) {
        if (!first) out += ' ';
        out += FormatNumber(v);
        first = false;
    }
    out += ')';
}

void FileKeyword(std::string& out, const char* keyword, const std::string& file) {
    if (!file.empty()) Put(out, {" ", keyword, "(\"", file, "\")"});
}

void Triple(std::string& out, const char* keyword, const float* v) {
    Put(out, {"\t", keyword, " ", FormatNumber(v[0]), " ", FormatNumber(v[1]), " ", FormatNumber(v[2]), "\r\n"});
}

// Format turns one element into a string, so float and integer lists share the same separators and
// brackets.
template <typename T, typename Format>
void List(std::string& out, const char* keyword, const std::vector<T>& values, Format format) {
    Put(out, {" ", keyword, "("});
    for (size_t i = 0; i < values.size(); ++i) Put(out, {i ? " " : "", format(values[i])});
    out += ')';
}

}  // namespace

std::string WriteDocument(const Document& document) {
    std::string out = kSignature;
    // The signature already ends its own line, so the second line follows directly.
    Put(out, {document.secondLine, "\r\n\r\n"});
    // An empty material list still writes the chunk, with count 0; only the flag leaves it out.
    if (document.materialChunk) {
        Put(out, {kMaterialChunk, " ", std::to_string(document.materials.size()), " {\r\n"});
        for (const MaterialDesc& m : document.materials) {
            Put(out, {"\t\"", m.name, "\""});
            Keyword(out, kColor, {m.color[0], m.color[1], m.color[2], m.color[3]});
            Keyword(out, kDiffuse, {m.diffuse});
            Keyword(out, kAmbient, {m.ambient});
            Keyword(out, kEmissive, {m.emissive});
            Keyword(out, kSpecular, {m.specular});
            Keyword(out, kPower, {m.power});
            FileKeyword(out, kTexture, m.texture);
            FileKeyword(out, kAlphaPlane, m.alphaPlane);
            FileKeyword(out, kBump, m.bump);
            out += "\r\n";
        }
        out += "}\r\n";
    }
    auto number = [](double v) { return FormatNumber(v); };
    // The generic parameter keeps colours unsigned: 0xFF0000FF prints as 4278190335, not as a
    // negative number.
    auto integer = [](auto v) { return std::to_string(v); };
    for (const ObjectDesc& o : document.objects) {
        Put(out, {kObjectChunk, " \"", o.name, "\" {\r\n"});
        if (o.writeDepth) Put(out, {"\t", kDepth, " ", std::to_string(o.depth), "\r\n"});
        Put(out, {"\t", kVisible, " ", std::to_string(o.visible), "\r\n"});
        Triple(out, kScale, o.scale);
        Triple(out, kRotation, o.rotation);
        Triple(out, kTranslation, o.translation);
        Put(out, {"\t", kFacet, " ", FormatNumber(o.facet), "\r\n"});
        if (o.mirror) {
            Put(out, {"\t", kMirror, " ", std::to_string(o.mirror), "\r\n"});
            Put(out, {"\t", kMirrorAxis, " ", std::to_string(o.mirrorAxis), "\r\n"});
        }
        Put(out, {"\t", kVertex, " ", std::to_string(o.vertices.size()), " {\r\n"});
        // Coordinates go out unchanged, so z must already have the file's sign.
        for (const Vertex& v : o.vertices)
            Put(out, {"\t\t", FormatNumber(v.x), " ", FormatNumber(v.y), " ", FormatNumber(v.z), "\r\n"});
        out += "\t}\r\n";
        Put(out, {"\t", kFace, " ", std::to_string(o.faces.size()), " {\r\n"});
        for (const FaceDesc& f : o.faces) {
            // The corner count comes from the V list; UV needs two values a corner and COL one,
            // which the caller must supply.
            Put(out, {"\t\t", std::to_string(f.vertices.size())});
            List(out, kFaceVertices, f.vertices, integer);
            // Material 0 is a real index, so only a negative one omits M.
            if (f.material >= 0) Put(out, {" ", kFaceMaterial, "(", std::to_string(f.material), ")"});
            if (!f.uv.empty()) List(out, kFaceUv, f.uv, number);
            if (!f.colors.empty()) List(out, kFaceColor, f.colors, integer);
            out += "\r\n";
        }
        out += "\t}\r\n}\r\n";
    }
    Put(out, {kEof, "\r\n"});
    return out;
}

}  // namespace mqo

}  // namespace pusher_engine
