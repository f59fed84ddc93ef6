// movie_directshow.cpp - movies the Theora decoder refuses: a DirectShow graph that ends
// in the engine's renderer.
#include "engine/movie/movie_directshow.h"

#include <windows.h>
#include <dshow.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/tracked_heap.h"
#include "engine/file/file_access.h"
#include "engine/image/base_image.h"
#include "engine/movie/movie.h"
#include "engine/movie/movie_internal.h"
#include "engine/movie/win/movie_renderer.h"

namespace pusher_engine {

namespace {

constexpr uint32_t kCopyChunk = 1048576;
constexpr int kChunkLog = 64;
uint32_t g_copyChunks[kChunkLog];
int g_copyChunkCount = 0;

template <typename T>
void ReleaseInto(T** object) {
    if (*object) (*object)->Release();
    *object = nullptr;
}

void ReleaseGraph(MovieRecord* m) {
    ReleaseInto(&m->overlaySurface);
    ReleaseInto(&m->basicAudio);
    ReleaseInto(&m->mediaSeeking);
    ReleaseInto(&m->mediaControl);
    ReleaseInto(&m->graphBuilder);  // takes the renderer with it
    m->renderer = nullptr;
}

// Building a graph can hang inside the platform (a source filter that never returns on
// a damaged file). The build and the pause after it run on a worker of their own and the
// open waits at most this long for them, the retry through a temporary copy and the
// first frame included; calls that have not returned by then fail the open, and the graph
// is parked with the worker, which releases it if they ever return. At the engine's end
// the parked builds are told to stop and are waited for a bounded time.
constexpr DWORD kRenderWaitMs = 10000;
// How long an open waits for the paused graph's first frame to reach the renderer (within
// the bound above).
constexpr DWORD kPrerollWaitMs = 5000;
// How long the engine's end waits for parked builds told to stop.
constexpr DWORD kParkedEndWaitMs = 5000;
// How long the engine's end waits for parked graphs told to stop streaming.
constexpr DWORD kParkedStopWaitMs = 3000;

bool PinConnected(IBaseFilter* filter) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return false;
    bool connected = false;
    for (IPin* pin = nullptr; !connected && pins->Next(1, &pin, nullptr) == S_OK; pin->Release()) {
        IPin* other = nullptr;
        connected = SUCCEEDED(pin->ConnectedTo(&other)) && other;
        if (other) other->Release();
    }
    pins->Release();
    return connected;
}

// The file's streams go to the renderers already in the graph only: the engine's video renderer
// and the platform's sound renderer added here. A plain build adds a platform video renderer for
// a stream the engine's refuses, whose window shows the movie outside the game and, once gone,
// leaves the engine window without the activation.
long PlatformRender(void* graph, const wchar_t* path) {
    auto* builder = static_cast<IGraphBuilder*>(graph);
    IFilterGraph2* builder2 = nullptr;
    HRESULT hr = builder->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&builder2));
    if (FAILED(hr)) return hr;
    IBaseFilter* sound = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&sound))) &&
        FAILED(builder->AddFilter(sound, L"Sound"))) {
        sound->Release();
        sound = nullptr;
    }
    IBaseFilter* source = nullptr;
    hr = builder->AddSourceFilter(path, path, &source);
    if (SUCCEEDED(hr)) {
        int outputs = 0, rendered = 0;
        IEnumPins* pins = nullptr;
        if (SUCCEEDED(source->EnumPins(&pins))) {
            for (IPin* pin = nullptr; pins->Next(1, &pin, nullptr) == S_OK; pin->Release()) {
                PIN_DIRECTION direction;
                if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
                ++outputs;
                if (SUCCEEDED(builder2->RenderEx(pin, AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr))) ++rendered;
            }
            pins->Release();
        }
        source->Release();
        hr = rendered == 0 ? VFW_E_CANNOT_RENDER : rendered < outputs ? VFW_S_PARTIAL_RENDER
                                                                      : S_OK;
    }
    // A sound renderer nothing reached would hold the graph's end back.
    if (sound) {
        if (!PinConnected(sound)) builder->RemoveFilter(sound);
        sound->Release();
    }
    builder2->Release();
    return hr;
}
void PlatformAbort(void* graph) { static_cast<IGraphBuilder*>(graph)->Abort(); }
long (*g_render)(void*, const wchar_t*) = PlatformRender;
void (*g_abort)(void*) = PlatformAbort;
std::atomic<int> g_parkedGraphs{0};

enum RenderState : int { kRendering,
                         kRendered,
                         kAbandoned };

// One render call shared by the open and its worker.
struct RenderJob {
    IGraphBuilder* graph = nullptr;  // the worker's own reference
    wchar_t path[260] = {};
    HRESULT result = E_FAIL;
    HANDLE done = nullptr;  // set by the worker once the call returned, unless abandoned
    std::atomic<int> state{kRendering};
    // Given over by an open that stopped waiting, released by the worker afterwards.
    IUnknown* parked[5] = {};
    char temporaryFile[kFilePathMax] = {};  // a copy to delete once the graph let go of it
};

// The parked jobs; a worker takes its job off under the lock before it releases anything,
// so the engine's end may tell a listed graph to stop while holding it. The list is never
// destroyed: a worker whose call returns while the process exits still takes its job off.
std::mutex g_parkedLock;
std::vector<RenderJob*>& Parked() {
    static auto* parked = new std::vector<RenderJob*>;
    return *parked;
}

// Stops a graph and takes every filter out of it: a filter let go of ends its own threads
// (a source's reading ones too), where a stopped graph's source may go on reading.
void QuietGraph(IGraphBuilder* graph) {
    IMediaControl* control = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
        control->Stop();
        control->Release();
    }
    std::vector<IBaseFilter*> filters;
    IEnumFilters* list = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&list))) {
        IBaseFilter* filter = nullptr;
        while (list->Next(1, &filter, nullptr) == S_OK) filters.push_back(filter);
        list->Release();
    }
    for (IBaseFilter* filter : filters) {
        graph->RemoveFilter(filter);
        filter->Release();
    }
}

// Graphs whose build never came back may go on streaming after the engine's end, and their
// threads then work on into the process's exit, where Wine's teardown of the loaded
// libraries crashed now and then under them. Each is quieted on a thread of its own and for
// a bounded time: a graph its hung build still holds never answers.
void QuietParkedGraphs() {
    auto* graphs = new (std::nothrow) std::vector<IGraphBuilder*>;
    if (!graphs) return;
    {
        std::lock_guard<std::mutex> hold(g_parkedLock);
        for (RenderJob* job : Parked()) {
            IGraphBuilder* graph = nullptr;
            if (job->parked[4] &&
                SUCCEEDED(job->parked[4]->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph))))
                graphs->push_back(graph);
        }
    }
    HANDLE done = graphs->empty() ? nullptr : CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
        for (IGraphBuilder* graph : *graphs) graph->Release();
        delete graphs;
        return;
    }
    try {
        std::thread([graphs, done] {
            const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            for (IGraphBuilder* graph : *graphs) {
                QuietGraph(graph);
                graph->Release();
            }
            delete graphs;
            if (com) CoUninitialize();
            SetEvent(done);
        }).detach();
    } catch (...) {
        for (IGraphBuilder* graph : *graphs) graph->Release();
        delete graphs;
        CloseHandle(done);
        return;
    }
    // On time-out the event stays open for the thread that may still set it.
    if (WaitForSingleObject(done, kParkedStopWaitMs) == WAIT_OBJECT_0) CloseHandle(done);
}

// A program that returns from main with movies still open: their graphs stop and go while
// the process and the engine's memory are whole, not under the process's exit.
void CloseMoviesAtExit() { CloseDirectShowMovies(); }

void RegisterExitClose() {
    static const bool registered = std::atexit(CloseMoviesAtExit) == 0;
    (void)registered;
}

// Milliseconds left until a deadline of GetTickCount64 (0 once passed).
DWORD MsLeft(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : DWORD(deadline - now);
}

void RenderWorker(RenderJob* job) {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    job->result = HRESULT(g_render(job->graph, job->path));
    if (SUCCEEDED(job->result)) {
        // Paused here too, under the same bound: a paused graph starts its streaming and
        // sends its first frame (a stopped one never would).
        IMediaControl* control = nullptr;
        if (SUCCEEDED(job->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
            control->Pause();
            control->Release();
        }
    }
    job->graph->Release();
    job->graph = nullptr;
    int expected = kRendering;
    if (job->state.compare_exchange_strong(expected, kRendered)) {
        SetEvent(job->done);  // the open owns the job from here
    } else {
        // The open gave up on this call: what it made is let go of here.
        {
            std::lock_guard<std::mutex> hold(g_parkedLock);
            Parked().erase(std::remove(Parked().begin(), Parked().end(), job), Parked().end());
        }
        for (IUnknown* object : job->parked)
            if (object) object->Release();
        if (job->temporaryFile[0]) DeleteFileA(job->temporaryFile);
        CloseHandle(job->done);
        delete job;
        --g_parkedGraphs;
    }
    if (com) CoUninitialize();
}

// Gives the graph to a worker that hands it the file (and pauses it once built); waits
// until the deadline at most. On time-out the record's interfaces (and its temporary copy)
// go to the worker, and the record holds none. S_OK or the call's failure; E_ABORT on
// time-out (logged).
HRESULT RenderPath(MovieRecord* m, const char* path, ULONGLONG deadline) {
    auto* job = new (std::nothrow) RenderJob;
    if (!job) return E_OUTOFMEMORY;
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, job->path, 260) == 0 ||
        !(job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
        delete job;
        return E_INVALIDARG;
    }
    job->graph = m->graphBuilder;
    job->graph->AddRef();
    try {
        std::thread(RenderWorker, job).detach();
    } catch (...) {
        job->graph->Release();
        CloseHandle(job->done);
        delete job;
        return E_OUTOFMEMORY;
    }
    if (WaitForSingleObject(job->done, MsLeft(deadline)) != WAIT_OBJECT_0) {
        IUnknown* held[5] = {m->overlaySurface, m->basicAudio, m->mediaSeeking, m->mediaControl, m->graphBuilder};
        std::memcpy(job->parked, held, sizeof held);
        if (m->temporaryFile) std::memcpy(job->temporaryFile, m->fileName, sizeof job->temporaryFile);
        ++g_parkedGraphs;
        int expected = kRendering;
        std::unique_lock<std::mutex> hold(g_parkedLock);
        if (job->state.compare_exchange_strong(expected, kAbandoned)) {
            Parked().push_back(job);
            hold.unlock();
            // The graph may go on running: its renderer lets go of the engine's memory now.
            if (m->renderer) CloseMovieRenderer(m->renderer);
            m->overlaySurface = nullptr;
            m->basicAudio = nullptr;
            m->mediaSeeking = nullptr;
            m->mediaControl = nullptr;
            m->graphBuilder = nullptr;
            m->renderer = nullptr;
            m->temporaryFile = 0;
            LogPrintf("ムービーのフィルタグラフが %u ミリ秒以内に応答しませんでした：%s", unsigned(kRenderWaitMs), path);
            return E_ABORT;
        }
        // It returned just now: the open goes on as usual.
        hold.unlock();
        --g_parkedGraphs;
        std::memset(job->parked, 0, sizeof job->parked);
        job->temporaryFile[0] = 0;
        WaitForSingleObject(job->done, INFINITE);
    }
    const HRESULT result = job->result;
    CloseHandle(job->done);
    delete job;
    return result;
}

// Copies the engine file (an archive member, say) into a new temporary file whose name
// replaces the path in the record. False when it cannot; nothing is left behind then.
bool CopyToTemporaryFile(MovieRecord* m, const char* path) {
    const FileAccessHandle file = FileAccessOpen(path, 0, 1, 0);
    if (!file) return false;
    FileAccessSeek(file, 0, 2);
    const int32_t size = FileAccessTell(file);
    FileAccessSeek(file, 0, 0);
    void* buffer = size >= 0 ? TrackedAlloc(kCopyChunk, __FILE__, __LINE__) : nullptr;
    if (!buffer) {
        FileAccessClose(file);
        return false;
    }
    char name[kFilePathMax] = {};
    HANDLE temp = static_cast<HANDLE>(MakeTempFile(name));
    if (!temp) {
        FileAccessClose(file);
        TrackedFree(buffer);
        return false;
    }
    std::memcpy(m->fileName, name, sizeof name);
    m->temporaryFile = 1;
    g_copyChunkCount = 0;
    bool whole = true;
    for (uint32_t offset = 0; offset < uint32_t(size);) {
        const uint32_t chunk = uint32_t(size) - offset < kCopyChunk ? uint32_t(size) - offset : kCopyChunk;
        const uint32_t got = FileAccessRead(buffer, 1, chunk, file);
        DWORD written = 0;
        if (got != chunk || !WriteFile(temp, buffer, chunk, &written, nullptr) || written < chunk) {
            whole = false;
            break;
        }
        if (g_copyChunkCount < kChunkLog) g_copyChunks[g_copyChunkCount++] = chunk;
        offset += chunk;
    }
    FileAccessClose(file);
    CloseHandle(temp);
    TrackedFree(buffer);
    return whole;
}

bool DeleteTemporaryFile(MovieRecord* m) {
    if (!m->temporaryFile) return true;
    m->temporaryFile = 0;
    return DeleteFileA(m->fileName) != 0;
}

void HandOn(const MovieRendererFrame& frame, void* context) {
    auto* m = static_cast<MovieRecord*>(context);
    m->frameImage.width = frame.width;
    m->frameImage.height = frame.height;
    m->frameImage.pitch = int32_t(frame.pitch);
    m->frameImage.pixels = const_cast<uint8_t*>(frame.pixels);  // the renderer's; never freed here
    SetFormatRGB24(&m->frameImage.format);
    m->currentFrameImage = &m->frameImage;
    // Under the renderer's frame lock: no sample is copied while the graphic takes it.
    m->frameCallback(m, m->callbackArgument);
}

}  // namespace

int GetTemporaryCopyChunks(uint32_t* sizes, int capacity) {
    for (int i = 0; i < g_copyChunkCount && i < capacity; ++i) sizes[i] = g_copyChunks[i];
    return g_copyChunkCount;
}

int64_t MovieDurationOrDefault(int64_t duration) { return duration == 0 ? 166666 : duration; }

void SetMovieRenderCall(long (*render)(void* graph, const wchar_t* path)) {
    g_render = render ? render : PlatformRender;
}

int GetParkedMovieGraphs() { return g_parkedGraphs; }

long RenderMovieFile(void* graph, const wchar_t* path) { return PlatformRender(graph, path); }

void SetMovieRenderAbortCall(void (*abort)(void* graph)) { g_abort = abort ? abort : PlatformAbort; }

int ReleaseParkedMovieGraphs() {
    {
        std::lock_guard<std::mutex> hold(g_parkedLock);
        for (RenderJob* job : Parked()) g_abort(job->parked[4]);  // the graph builder
    }
    const ULONGLONG deadline = GetTickCount64() + kParkedEndWaitMs;
    while (g_parkedGraphs > 0 && MsLeft(deadline) > 0) Sleep(5);
    const int left = g_parkedGraphs;
    if (left > 0) {
        LogPrintf("ムービーのフィルタグラフ %d 個が終了処理の時点でまだ応答していません", left);
        QuietParkedGraphs();
    }
    return left;
}

int OpenMovieDirectShow(MovieRecord* m, const char* path, int* width, int* height, int) {
    // One bound for the whole open: the graph's making, the build, its retry and the first frame.
    const ULONGLONG deadline = GetTickCount64() + kRenderWaitMs;
    RegisterExitClose();
    m->frameImage.pixels = nullptr;
    m->frameShown = 0;
    std::memset(m->overlayParams, 0, sizeof m->overlayParams);
    std::string message;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m->graphBuilder));
    if (FAILED(hr)) {
        message = "CLSID_FilterGraph の作成に失敗しました";
    } else {
        HRESULT made = S_OK;
        m->renderer = CreateMovieRenderer(nullptr, &made);
        IBaseFilter* filter = m->renderer ? MovieRendererFilter(m->renderer) : nullptr;
        hr = filter ? m->graphBuilder->AddFilter(filter, L"MovieRenderer") : E_OUTOFMEMORY;
        // The graph holds its own reference from here; a refused filter is ours to free.
        if (filter) filter->Release();
        if (FAILED(hr)) {
            m->renderer = nullptr;
            message = "Could not add renderer filter to graph!";
        }
    }
    if (message.empty() &&
        FAILED(m->graphBuilder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m->basicAudio))))
        message = "BasicAudio インターフェースの取得に失敗しました";
    if (message.empty() &&
        FAILED(m->graphBuilder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m->mediaControl))))
        message = "IID_IMediaControlインターフェイスの取得に失敗しました";
    if (message.empty() &&
        FAILED(m->graphBuilder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m->mediaSeeking))))
        message = "IID_IMediaSeekingインターフェイスの取得に失敗しました";
    if (message.empty()) {
        std::strncpy(m->fileName, path, sizeof m->fileName - 1);
        const HRESULT rendered = RenderPath(m, path, deadline);
        if (FAILED(rendered)) {
            message = std::string("ファイル:") + path + " が開けませんでした";
            // A graph that never answered is not asked again.
            if (rendered != E_ABORT && !m->temporaryFile && CopyToTemporaryFile(m, path) &&
                SUCCEEDED(RenderPath(m, m->fileName, deadline))) {
                message.clear();
            } else {
                DeleteTemporaryFile(m);
            }
        }
    }
    if (!message.empty()) {
        ReleaseGraph(m);
        LogPrintf("%s", message.c_str());
        return -1;
    }
    LONGLONG duration = 0, stop = 0;
    m->mediaSeeking->GetDuration(&duration);
    m->duration = MovieDurationOrDefault(duration);
    m->mediaSeeking->GetStopPosition(&stop);
    m->stopPosition = stop;
    const MovieRendererFrame frame = PeekMovieRendererFrame(m->renderer);
    m->width = frame.width;
    m->height = frame.height;
    if (width) *width = frame.width;
    if (height) *height = frame.height;
    // Held at frame 0 (the worker paused the graph), and the open returns with it in the
    // renderer, so the first draw shows it. The wait is on the engine's own renderer,
    // bounded; a frame later than that comes with a later draw.
    FILTER_STATE state;
    MovieRendererFilter(m->renderer)->GetState(std::min<DWORD>(kPrerollWaitMs, MsLeft(deadline)), &state);
    return 0;
}

void UpdateMovieDirectShow(MovieRecord* m) {
    if (!m->renderer) return;
    if (m->frameCallback) {
        TakeMovieRendererFrame(m->renderer, HandOn, m);
    } else {
        TakeMovieRendererFrame(m->renderer, nullptr, nullptr);
    }
    if (!m->mediaSeeking || !m->mediaControl) return;
    // Ended once the last frame was shown, not when the graph's position says so.
    if (!MovieRendererEnded(m->renderer)) return;
    if (m->playType & kMoviePlayTypeLoop) {
        LONGLONG zero = 0;
        m->mediaSeeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        MovieRendererStartSegment(m->renderer, 0);
        m->mediaControl->Run();
    } else {
        m->playing = 0;
        m->paused = 1;
    }
}

void OfferMovieDirectShowFrameAgain(MovieRecord* m) {
    if (m->renderer) OfferMovieRendererFrameAgain(m->renderer);
}

bool PauseMovieDirectShow(MovieRecord* m) {
    if (!m->mediaControl) return false;
    m->mediaControl->Pause();
    return true;
}

void RunMovieDirectShow(MovieRecord* m) {
    if (m->mediaControl) m->mediaControl->Run();
}

void CloseMovieDirectShow(MovieRecord* m) {
    // The graph stops (its streaming thread ends) before anything it writes goes away.
    if (m->mediaControl) m->mediaControl->Stop();
    // Should the graph outlive its release here (a reference held elsewhere), its renderer has
    // let go of the engine's memory all the same.
    if (m->renderer) CloseMovieRenderer(m->renderer);
    m->frameImage.pixels = nullptr;
    m->currentFrameImage = nullptr;
    ReleaseGraph(m);
    // Only a released graph lets go of the copy it read.
    DeleteTemporaryFile(m);
}

int64_t GetMovieDirectShowPosition(MovieRecord* m) {
    if (!m->mediaSeeking || !m->renderer) return -1;
    const int64_t position = MovieRendererPosition(m->renderer);
    return m->stopPosition > 0 && position > m->stopPosition ? m->stopPosition : position;
}

bool MovieDirectShowEnded(MovieRecord* m) { return m->renderer && MovieRendererEnded(m->renderer); }

bool SeekMovieDirectShow(MovieRecord* m, int64_t position) {
    if (!m->mediaSeeking) return false;
    LONGLONG target = position;
    if (FAILED(m->mediaSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
        return false;
    if (m->renderer) MovieRendererStartSegment(m->renderer, target);
    return true;
}

}  // namespace pusher_engine
