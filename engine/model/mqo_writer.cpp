// mqo_writer.cpp - writes Metasequoia text models.
#include "engine/model/mqo_writer.h"

#include <cstdio>

#include "engine/model/mqo_format.h"

namespace mqo {

std::string FormatNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    std::string text = buffer;
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

namespace {

void Keyword(std::string& out, const char* keyword, std::initializer_list<double> values) {
    out += ' ';
    out += keyword;
    out += '(';
    bool first = true;
    for (double v : values) {
        if (!first) out += ' ';
        out += FormatNumber(v);
        first = false;
    }
    out += ')';
}

void FileKeyword(std::string& out, const char* keyword, const std::string& file) {
    if (file.empty()) return;
    out += ' ';
    out += keyword;
    out += "(\"" + file + "\")";
}

void Triple(std::string& out, const char* keyword, const float* v) {
    out += "\t";
    out += keyword;
    out += " " + FormatNumber(v[0]) + " " + FormatNumber(v[1]) + " " + FormatNumber(v[2]) + "\r\n";
}

}  // namespace

std::string WriteDocument(const Document& document) {
    std::string out = kSignature;
    out += document.secondLine + "\r\n\r\n";
    if (document.materialChunk) {
        out += std::string(kMaterialChunk) + " " + std::to_string(document.materials.size()) + " {\r\n";
        for (const MaterialDesc& m : document.materials) {
            out += "\t\"" + m.name + "\"";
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
    for (const ObjectDesc& o : document.objects) {
        out += std::string(kObjectChunk) + " \"" + o.name + "\" {\r\n";
        if (o.writeDepth) out += std::string("\t") + kDepth + " " + std::to_string(o.depth) + "\r\n";
        out += std::string("\t") + kVisible + " " + std::to_string(o.visible) + "\r\n";
        Triple(out, kScale, o.scale);
        Triple(out, kRotation, o.rotation);
        Triple(out, kTranslation, o.translation);
        out += std::string("\t") + kFacet + " " + FormatNumber(o.facet) + "\r\n";
        if (o.mirror) {
            out += std::string("\t") + kMirror + " " + std::to_string(o.mirror) + "\r\n";
            out += std::string("\t") + kMirrorAxis + " " + std::to_string(o.mirrorAxis) + "\r\n";
        }
        out += std::string("\t") + kVertex + " " + std::to_string(o.vertices.size()) + " {\r\n";
        for (const Vertex& v : o.vertices)
            out += "\t\t" + FormatNumber(v.x) + " " + FormatNumber(v.y) + " " + FormatNumber(v.z) + "\r\n";
        out += "\t}\r\n";
        out += std::string("\t") + kFace + " " + std::to_string(o.faces.size()) + " {\r\n";
        for (const FaceDesc& f : o.faces) {
            out += "\t\t" + std::to_string(f.vertices.size()) + " " + kFaceVertices + "(";
            for (size_t i = 0; i < f.vertices.size(); ++i) out += (i ? " " : "") + std::to_string(f.vertices[i]);
            out += ")";
            if (f.material >= 0) out += std::string(" ") + kFaceMaterial + "(" + std::to_string(f.material) + ")";
            if (!f.uv.empty()) {
                out += std::string(" ") + kFaceUv + "(";
                for (size_t i = 0; i < f.uv.size(); ++i) out += (i ? " " : "") + FormatNumber(f.uv[i]);
                out += ")";
            }
            if (!f.colors.empty()) {
                out += std::string(" ") + kFaceColor + "(";
                for (size_t i = 0; i < f.colors.size(); ++i) out += (i ? " " : "") + std::to_string(f.colors[i]);
                out += ")";
            }
            out += "\r\n";
        }
        out += "\t}\r\n}\r\n";
    }
    out += std::string(kEof) + "\r\n";
    return out;
}

}  // namespace mqo
