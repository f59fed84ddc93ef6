// vorbisfile_leak.h - for the fuzz targets that reach the Vorbis file library's open.
//
// The library leaks a few bytes on some damaged chained files: while it bisects a file for
// its links, a link whose headers fail to parse leaves that link's serial-number list
// allocated (8 bytes a link, freed by nothing; the engine never sees the pointer). A
// dependency is called, never rewritten, so the leak checker is told to pass over leaks whose
// allocation is inside that library. The engine's own use of it (every open closed with
// ov_clear) stays checked by the native tests, whose leak checker has no such exception.
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }
