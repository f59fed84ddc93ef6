// JPEG loader over libjpeg: the engine's own data source reads the loader
// stream in 4096-byte pieces, errors come back through a recovery point.
// Grey images stay one byte a pixel; colour images are decoded as B, G, R.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/core/tracked_heap.h"
#include "engine/image/image_loader.h"
#include "engine/image/loader_stream.h"

namespace pusher_engine {

namespace {

constexpr const char* kFormat = "JPEG";
constexpr size_t kSourceBufferBytes = 4096;
// Every 8 x 8 block of every component is coded in the scan data: in a
// Huffman-coded file at least one bit (the shortest code) for its DC value, so a
// file holds at most 8 blocks a byte. An arithmetic-coded one can code a flat
// block in a small fraction of a bit; it is held to 128 blocks a byte, which a
// 1 KB file's image and coefficients (320 bytes a block at most) keep under
// 64 MB. A header that claims more blocks is refused before anything is
// allocated: a file cut short decodes its missing blocks as flat grey, so the
// blocks its bytes cannot hold would otherwise cost their full image.
constexpr uint64_t kHuffmanBlocksPerByte = 8;
constexpr uint64_t kArithmeticBlocksPerByte = 128;
// The decoder's own working memory: the coefficient buffers of a progressive
// file (128 bytes a block) and some room for its tables and rows, sized by the
// blocks the file can hold and never above 256 MB.
constexpr uint64_t kJpegCoefficientBytes = 128;
constexpr uint64_t kJpegMemoryBase = 4u << 20;
constexpr uint64_t kJpegMemoryLimit = 256u << 20;
// Each scan is a pass over its components' blocks. Encoders write 6 to 12 scans
// (a DC scan and AC bands a component, some refinements); 100 leave room for
// unusual progressions and keep the passes over the blocks a file can hold
// within 800 a byte of file.
constexpr int kJpegMaxScans = 100;

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
};

struct JpegSource {
    jpeg_source_mgr manager;
    LoaderStream* stream;
    int64_t end;
    bool startOfFile;
    JOCTET buffer[kSourceBufferBytes];
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void JpegErrorExit(j_common_ptr info) {
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->recovery, 1);
}

void JpegSilentMessage(j_common_ptr) {}

void SourceInit(j_decompress_ptr info) { reinterpret_cast<JpegSource*>(info->src)->startOfFile = true; }

boolean SourceFill(j_decompress_ptr info) {
    JpegSource* src = reinterpret_cast<JpegSource*>(info->src);
    int64_t here = LoaderTell(src->stream);
    int64_t n = src->end - here;
    if (n > int64_t(kSourceBufferBytes)) n = kSourceBufferBytes;
    if (n > 0 && LoaderRead(src->stream, src->buffer, uint64_t(n))) {
        src->manager.next_input_byte = src->buffer;
        src->manager.bytes_in_buffer = size_t(n);
        src->startOfFile = false;
        return TRUE;
    }
    if (src->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    src->manager.next_input_byte = kEndOfImage;
    src->manager.bytes_in_buffer = 2;
    return TRUE;
}

void SourceSkip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    JpegSource* src = reinterpret_cast<JpegSource*>(info->src);
    while (count > long(src->manager.bytes_in_buffer)) {
        count -= long(src->manager.bytes_in_buffer);
        SourceFill(info);
    }
    src->manager.next_input_byte += count;
    src->manager.bytes_in_buffer -= size_t(count);
}

void SourceTerm(j_decompress_ptr) {}

void SetJpegMemorySource(j_decompress_ptr info, LoaderStream* stream) {
    if (!info->src) {
        info->src = static_cast<jpeg_source_mgr*>(
            (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegSource)));
    }
    JpegSource* src = reinterpret_cast<JpegSource*>(info->src);
    src->manager.init_source = SourceInit;
    src->manager.fill_input_buffer = SourceFill;
    src->manager.skip_input_data = SourceSkip;
    src->manager.resync_to_restart = jpeg_resync_to_restart;
    src->manager.term_source = SourceTerm;
    src->manager.next_input_byte = nullptr;
    src->manager.bytes_in_buffer = 0;
    src->stream = stream;
    int64_t here = LoaderTell(stream);
    src->end = LoaderSize(stream);
    if (src->end < here) src->end = here;
}

// Progressive files with absurd numbers of scans decode for ages; no real
// image needs this many.
void LimitScans(j_common_ptr info) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->is_decompressor && d->input_scan_number > kJpegMaxScans) ERREXIT(info, JERR_NOTIMPL);
}

// The 8 x 8 blocks the frame codes over all its components.
uint64_t FrameBlocks(const jpeg_decompress_struct* info) {
    uint64_t blocks = 0;
    for (int i = 0; i < info->num_components; ++i)
        blocks += uint64_t(info->comp_info[i].width_in_blocks) * info->comp_info[i].height_in_blocks;
    return blocks;
}

// Everything a longjmp must not lose lives outside the decoding function's frame.
struct JpegLoad {
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress;
    uint8_t* pixels = nullptr;
    bool created = false;
};

int Decode(JpegLoad* load, LoaderStream* stream, BASEIMAGE* image) {
    jpeg_decompress_struct* info = &load->info;
    jpeg_read_header(info, TRUE);
    if (info->image_width > uint32_t(kMaxImageSide) || info->image_height > uint32_t(kMaxImageSide))
        return LogLoaderFailure(kFormat, "image too large");
    const JpegSource* src = reinterpret_cast<const JpegSource*>(info->src);
    const uint64_t fileBytes = uint64_t(src->end > 0 ? src->end : 0);
    const uint64_t blocks = FrameBlocks(info);
    if (blocks > fileBytes * (info->arith_code ? kArithmeticBlocksPerByte : kHuffmanBlocksPerByte))
        return LogLoaderFailure(kFormat, "image larger than its data can hold");
    uint64_t memory = kJpegMemoryBase + blocks * kJpegCoefficientBytes;
    if (memory > kJpegMemoryLimit) memory = kJpegMemoryLimit;
    info->mem->max_memory_to_use = long(memory);
    if (info->jpeg_color_space == JCS_GRAYSCALE) {
        info->out_color_space = JCS_GRAYSCALE;
    } else if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
        return LogLoaderFailure(kFormat, "CMYK images are not supported");
    } else {
        info->out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(info);
    int components = info->output_components;
    int64_t pitch = int64_t(info->output_width) * components;
    if (!ImageSizeAcceptable(info->output_width, info->output_height, pitch))
        return LogLoaderFailure(kFormat, "image too large");
    load->pixels = static_cast<uint8_t*>(TrackedAlloc(size_t(pitch * info->output_height) + 1, __FILE__, __LINE__));
    if (!load->pixels) return LogLoaderFailure(kFormat, "out of memory");
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = load->pixels + int64_t(info->output_scanline) * pitch;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    std::memset(image, 0, sizeof(*image));
    if (components == 1)
        SetFormatGray8(&image->format);
    else
        SetFormatRGB24(&image->format);
    image->width = int32_t(info->output_width);
    image->height = int32_t(info->output_height);
    image->pitch = int32_t(pitch);
    image->pixels = load->pixels;
    load->pixels = nullptr;
    (void)stream;
    return 0;
}

bool LooksLikeJpeg(LoaderStream* stream) {
    uint8_t magic[3];
    bool ok = LoaderRead(stream, magic, 3) && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
    stream->functions.seek(stream->handle, 0, 0);
    return ok;
}

}  // namespace

int LoadJpegImage(LoaderStream* stream, BASEIMAGE* image) {
    if (!LooksLikeJpeg(stream)) return -1;
    JpegLoad* load = static_cast<JpegLoad*>(TrackedCalloc(sizeof(JpegLoad), __FILE__, __LINE__));
    if (!load) return -1;
    load->info.err = jpeg_std_error(&load->error.manager);
    load->error.manager.error_exit = JpegErrorExit;
    load->error.manager.output_message = JpegSilentMessage;
    volatile int result = -1;
    if (setjmp(load->error.recovery) == 0) {
        jpeg_create_decompress(&load->info);
        load->created = true;
        load->info.mem->max_memory_to_use = long(kJpegMemoryLimit);
        load->progress.progress_monitor = LimitScans;
        load->info.progress = &load->progress;
        SetJpegMemorySource(&load->info, stream);
        result = Decode(load, stream, image);
    } else {
        LogLoaderFailure(kFormat, load->error.message);
        result = -1;
    }
    if (load->created) jpeg_destroy_decompress(&load->info);
    TrackedFree(load->pixels);
    TrackedFree(load);
    return result;
}

}  // namespace pusher_engine
