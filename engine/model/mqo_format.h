// mqo_format.h - the Metasequoia text layout, shared by the loader and the
// writer (tests, the asset generator).
//
//   Metasequoia Document\r\n
//   Format Text Ver 1.0\r\n
//   Material <count> {\r\n
//     "<name>" col(r g b a) dif(v) amb(v) emi(v) spc(v) power(v) tex("file") aplane("file") bump("file")\r\n
//   }\r\n
//   Object "<name>" {\r\n
//     depth <d>  visible <15|0>  scale x y z  rotation x y z  translation x y z
//     facet <degrees>  mirror <0|1>  mirror_axis <bits: 1 x, 2 y, 4 z>
//     vertex <count> {\r\n  x y z\r\n ... }\r\n
//     face <count> {\r\n  <n> V(i ...) M(m) UV(u v ...) COL(rgba ...)\r\n ... }\r\n
//   }\r\n
//   Eof\r\n
//
// Stored z is the negated file z (left-handed model space); a COL value holds
// red in its lowest byte, then green, blue and alpha.
#pragma once

namespace pusher_engine {

namespace mqo {

inline constexpr char kSignature[] = "Metasequoia Document\r\n";  // compared
inline constexpr int kSignatureLength = 22;
inline constexpr char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
inline constexpr int kBodyStart = 43;  // the second line is not compared

inline constexpr char kMaterialChunk[] = "Material";
inline constexpr char kObjectChunk[] = "Object";
inline constexpr char kEof[] = "Eof";
inline constexpr char kNoMaterial[] = "NoMaterial";

// Material keywords.
inline constexpr char kColor[] = "col";
inline constexpr char kDiffuse[] = "dif";
inline constexpr char kAmbient[] = "amb";
inline constexpr char kEmissive[] = "emi";
inline constexpr char kSpecular[] = "spc";
inline constexpr char kPower[] = "power";
inline constexpr char kTexture[] = "tex";
inline constexpr char kAlphaPlane[] = "aplane";
inline constexpr char kBump[] = "bump";

// Object keywords.
inline constexpr char kDepth[] = "depth";
inline constexpr char kVisible[] = "visible";
inline constexpr char kScale[] = "scale";
inline constexpr char kRotation[] = "rotation";
inline constexpr char kTranslation[] = "translation";
inline constexpr char kFacet[] = "facet";
inline constexpr char kMirror[] = "mirror";
inline constexpr char kMirrorAxis[] = "mirror_axis";
inline constexpr char kVertex[] = "vertex";
inline constexpr char kFace[] = "face";

// Face keywords.
inline constexpr char kFaceVertices[] = "V";
inline constexpr char kFaceMaterial[] = "M";
inline constexpr char kFaceUv[] = "UV";
inline constexpr char kFaceColor[] = "COL";

inline constexpr int kVisibleValue = 15;  // the value that shows an object

}  // namespace mqo

}  // namespace pusher_engine
