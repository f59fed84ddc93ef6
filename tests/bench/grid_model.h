// grid_model.h - a Metasequoia grid the model benchmarks load.
#pragma once

#include <string>

#include "engine/model/mqo_writer.h"

using namespace pusher_engine;

// A grid of columns x rows quads, two triangles each, with UVs.
inline std::string GridModel(int columns, int rows) {
    mqo::Document d;
    d.materials = {mqo::MaterialDesc("grid")};
    mqo::ObjectDesc o;
    o.name = "grid";
    for (int y = 0; y <= rows; ++y)
        for (int x = 0; x <= columns; ++x) o.vertices.push_back({x * 0.125f, y * 0.25f, float((x * 7 + y * 3) % 11) * 0.01f});
    const int stride = columns + 1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const int a = y * stride + x, b = a + 1, c = a + stride + 1, e = a + stride;
            o.faces.push_back({{a, b, c}, 0, {0, 0, 1, 0, 1, 1}, {}});
            o.faces.push_back({{a, c, e}, 0, {0, 0, 1, 1, 0, 1}, {}});
        }
    }
    d.objects = {o};
    return mqo::WriteDocument(d);
}
