// movie_renderer.cpp - the engine's DirectShow video renderer filter.
#include "engine/movie/win/movie_renderer.h"

#include <evcode.h>
#include <uuids.h>

#include <cstring>
#include <new>

#include "engine/core/tracked_heap.h"

namespace pusher_engine {

namespace {

// {71771540-2017-11CF-AE26-0020AFD79767}
const CLSID kRendererClassId = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};
const wchar_t kPinName[] = L"In";

// Bytes in one row of 24-bit pixels, rounded up to a multiple of four as bitmap rows are stored. A
// width of 321 gives 963 bytes, then 966 before the mask and 964 after it; a width of 320 stays at
// 960.
uint32_t PitchOf(int width) { return (uint32_t(width) * 3 + 3) & ~3u; }

// Frees what the type points to, not the structure itself, so it serves both the embedded type and
// one allocated by a sample. The fields are cleared afterwards, which makes a second call
// harmless.
void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.cbFormat) CoTaskMemFree(type.pbFormat);
    type.cbFormat = 0;
    type.pbFormat = nullptr;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

// Makes a deep copy: the format block gets its own allocation and pUnk its own reference. The
// target is overwritten without being freed, so the caller must empty it first, as Receive does
// with FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
    *to = *from;
    to->pbFormat = nullptr;
    if (from->cbFormat) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
        if (!to->pbFormat) {
            to->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
    }
    if (to->pUnk) to->pUnk->AddRef();
    return S_OK;
}

// A COM object of one interface, counted on its own.
template <typename Interface>
class Counted : public Interface {
public:
    // Only the address of the interface id is kept, so it must outlive the object. The count
    // starts at one, and that reference belongs to whoever created the object.
    explicit Counted(const IID& iid) : iid_(&iid) {}
    virtual ~Counted() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == *iid_) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return ULONG(left);
    }

private:
    LONG refs_ = 1;
    const IID* iid_;
};

// Pins enumerated from one filter: one pin, or none once it is taken.
class PinEnumerator : public Counted<IEnumPins> {
public:
    // The reference taken here lands on the filter's own count, because the pin forwards its
    // counting. A living enumerator therefore keeps the whole renderer alive.
    PinEnumerator(IPin* pin, ULONG position) : Counted(IID_IEnumPins), pin_(pin), position_(position) { pin_->AddRef(); }
    ~PinEnumerator() override { pin_->Release(); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        // The fetched count may be left out only when exactly one pin is asked for, since the
        // return value then tells the caller everything.
        if (!pins || (count != 1 && !fetched)) return E_POINTER;
        ULONG got = 0;
        if (count > 0 && position_ == 0) {
            pins[got++] = pin_;
            pin_->AddRef();
            position_ = 1;
        }
        if (fetched) *fetched = got;
        // Asking for two pins at the start yields one pin, a fetched count of 1 and S_FALSE.
        // Asking for one yields S_OK, and the next call S_FALSE, which is what ends an enumeration
        // loop.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (count == 0) return S_OK;
        // Only a skip of exactly one from the start stays within the single pin. Anything longer,
        // or from the end, still leaves the position at the end but answers S_FALSE.
        const bool all = position_ == 0 && count == 1;
        position_ = 1;
        return all ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) PinEnumerator(pin_, position_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    IPin* pin_;
    ULONG position_;
};

// The pin proposes no type of its own: the upstream pin's types are tried against it.
class EmptyTypeEnumerator : public Counted<IEnumMediaTypes> {
public:
    EmptyTypeEnumerator() : Counted(IID_IEnumMediaTypes) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types || (count != 1 && !fetched)) return E_POINTER;
        if (fetched) *fetched = 0;
        return count == 0 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) EmptyTypeEnumerator();
        return *out ? S_OK : E_OUTOFMEMORY;
    }
};

}  // namespace

// Three kinds of caller meet in this object: the graph's streaming thread delivers samples through
// the pin, the graph's control calls change the state, and the engine takes frames and reads the
// position. Samples are copied into one buffer that the engine picks up later, so nothing is drawn
// here. The pin and the memory input are members sharing the filter's reference count, and a
// reference to either one keeps all of it alive.
struct MovieRenderer : public IBaseFilter {
    // ---- the input pin: IPin and IMemInputPin, counted on the filter
    struct Pin : public IPin {
        MovieRenderer* self = nullptr;
        MovieRenderer* owner() { return self; }
        // The pin answers IUnknown with itself, not with the filter, so the two are separate COM
        // objects to a caller even though they share one count.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (!out) return E_POINTER;
            if (iid == IID_IUnknown || iid == IID_IPin) {
                *out = static_cast<IPin*>(this);
            } else if (iid == IID_IMemInputPin) {
                *out = static_cast<IMemInputPin*>(&owner()->memInput);
            } else {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner()->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner()->Release(); }
        // An input pin does not start a connection; the upstream output pin calls
        // ReceiveConnection instead.
        HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
        // Accepts an upstream pin only while unconnected and stopped, with a type the renderer can
        // copy. The checks and the connection happen under one hold of the state lock, so the
        // state cannot change between them.
        HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* from, const AM_MEDIA_TYPE* type) override {
            if (!from || !type) return E_POINTER;
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            HRESULT hr = S_OK;
            if (r->connected)
                hr = VFW_E_ALREADY_CONNECTED;
            else if (r->state != State_Stopped)
                hr = VFW_E_NOT_STOPPED;
            else if (MovieRendererCheckMediaType(type) != S_OK)
                hr = VFW_E_TYPE_NOT_ACCEPTED;
            else {
                PIN_DIRECTION direction;
                if (FAILED(from->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) hr = VFW_E_INVALID_DIRECTION;
            }
            // The type is copied before anything else is changed, so a failed allocation leaves
            // the pin unconnected.
            if (hr == S_OK) hr = CopyMediaType(&r->type, type);
            if (hr == S_OK) {
                // Takes the frame lock while the state lock is held, which is the nesting order
                // used throughout the renderer.
                MovieRendererSetMediaType(r, type);
                r->connected = from;
                from->AddRef();
            }
            LeaveCriticalSection(&r->stateLock);
            return hr;
        }
        // Gives back the reference taken in ReceiveConnection and empties the stored type, so the
        // next connection can copy over it. S_FALSE means there was nothing to disconnect.
        HRESULT STDMETHODCALLTYPE Disconnect() override {
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            HRESULT hr = S_FALSE;
            if (r->state != State_Stopped) {
                hr = VFW_E_NOT_STOPPED;
            } else if (r->connected) {
                r->connected->Release();
                r->connected = nullptr;
                FreeMediaType(r->type);
                hr = S_OK;
            }
            LeaveCriticalSection(&r->stateLock);
            return hr;
        }
        HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
            if (!pin) return E_POINTER;
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            *pin = r->connected;
            if (*pin) (*pin)->AddRef();
            LeaveCriticalSection(&r->stateLock);
            return *pin ? S_OK : VFW_E_NOT_CONNECTED;
        }
        HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
            if (!type) return E_POINTER;
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            HRESULT hr = r->connected ? CopyMediaType(type, &r->type) : VFW_E_NOT_CONNECTED;
            // Without a connection the caller gets an empty type, so freeing it afterwards does no
            // harm.
            if (!r->connected) std::memset(type, 0, sizeof *type);
            LeaveCriticalSection(&r->stateLock);
            return hr;
        }
        HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
            if (!info) return E_POINTER;
            info->pFilter = owner();
            // The reference is handed to the caller, who must release pFilter.
            info->pFilter->AddRef();
            info->dir = PINDIR_INPUT;
            // The size includes the terminator: three wide characters for this name.
            std::memcpy(info->achName, kPinName, sizeof kPinName);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
            if (!direction) return E_POINTER;
            *direction = PINDIR_INPUT;
            return S_OK;
        }
        // The caller frees the string with CoTaskMemFree. It is the same name that FindPin
        // compares against, so an id obtained here finds the pin again.
        HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
            if (!id) return E_POINTER;
            *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
            if (!*id) return E_OUTOFMEMORY;
            std::memcpy(*id, kPinName, sizeof kPinName);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
            return MovieRendererCheckMediaType(type) == S_OK ? S_OK : S_FALSE;
        }
        HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override {
            if (!out) return E_POINTER;
            *out = new (std::nothrow) EmptyTypeEnumerator();
            return *out ? S_OK : E_OUTOFMEMORY;
        }
        HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
        // An end that arrives while running is reported to the graph at once. One that arrives
        // while paused is only remembered, and Run reports it. During a flush it is dropped, since
        // it belongs to data being thrown away.
        HRESULT STDMETHODCALLTYPE EndOfStream() override {
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            if (!r->flushing) {
                r->endOfStream = true;
                r->prerolled = true;  // nothing more comes: a pause is complete
                SetEvent(r->wake);
                if (r->state == State_Running) r->NotifyComplete();
            }
            LeaveCriticalSection(&r->stateLock);
            return S_OK;
        }
        // From here until EndFlush, Receive answers S_FALSE, and GetState no longer waits for a
        // first frame.
        HRESULT STDMETHODCALLTYPE BeginFlush() override {
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            r->flushing = true;
            SetEvent(r->wake);  // a receive blocked on the clock or the pause returns
            LeaveCriticalSection(&r->stateLock);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE EndFlush() override {
            MovieRenderer* r = owner();
            EnterCriticalSection(&r->stateLock);
            r->flushing = false;
            r->endOfStream = false;
            r->completeSent = false;
            // After a flush during a pause, the next sample counts as the first one again and is
            // shown at once, so a seek in a paused movie can change the picture.
            r->prerolled = false;
            LeaveCriticalSection(&r->stateLock);
            return S_OK;
        }
        // The segment times are ignored here: the position is counted from the start the engine
        // passes to MovieRendererStartSegment.
        HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    };

    struct MemInput : public IMemInputPin {
        MovieRenderer* self = nullptr;
        MovieRenderer* owner() { return self; }
        // Goes through the pin so that both interfaces answer as one COM object: asking either for
        // IUnknown gives the same pointer.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner()->pin.QueryInterface(iid, out); }
        ULONG STDMETHODCALLTYPE AddRef() override { return owner()->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return owner()->Release(); }
        HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
            if (!allocator) return E_POINTER;
            *allocator = nullptr;
            // The renderer offers no allocator and leaves the upstream pin to bring its own. Since
            // every sample is copied out, it does not matter where its memory comes from, and
            // NotifyAllocator has nothing to store.
            return VFW_E_NO_ALLOCATOR;
        }
        HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override { return owner()->Receive(sample); }
        // Stops at the first sample that does not return S_OK and passes that result on. With
        // three samples of which the second gives S_FALSE, the processed count is 1 and the third
        // is never tried.
        HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, long count, long* processed) override {
            if (!samples || !processed) return E_POINTER;
            HRESULT hr = S_OK;
            *processed = 0;
            for (long i = 0; i < count && hr == S_OK; ++i) {
                hr = Receive(samples[i]);
                if (hr == S_OK) ++*processed;
            }
            return hr;
        }
        // S_OK announces that Receive may block, which it does during a pause and while a sample
        // is not yet due.
        HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }
    };

    // ---- the filter
    LONG refs = 1;
    Pin pin;
    MemInput memInput;
    // Where both locks are needed at once, this one is taken before the frame lock. Taking them
    // the other way round could deadlock with a first frame being copied in Receive.
    CRITICAL_SECTION stateLock;  // state, connection, flags
    CRITICAL_SECTION frameLock;  // the frame buffer and its geometry
    HANDLE wake = nullptr;       // manual reset: any change a blocked receive must see
    FILTER_STATE state = State_Stopped;
    IFilterGraph* graph = nullptr;      // not counted: the graph holds the filter
    IMediaEventSink* events = nullptr;  // not counted, likewise
    wchar_t name[128] = {};
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME streamStart = 0;
    IUnknown* seeking = nullptr;  // the aggregated pass-through object's inner unknown
    IPin* connected = nullptr;
    AM_MEDIA_TYPE type = {};
    // prerolled means that a pause has what it waited for, either a first frame or the end of the
    // stream. completeSent keeps the graph from being told twice of the same end.
    bool flushing = false, endOfStream = false, completeSent = false, prerolled = false;
    // Let go of by the engine: the graph may still run (one that never answered), but nothing
    // it calls here touches the engine's memory or frame any more.
    bool closed = false;       // under the state lock
    bool frameClosed = false;  // the same, under the frame lock
    // The movie's clock: the segment's start (where the engine last sought) and the stream
    // time of the graph's clock since, held at the moment of a pause. The graph's own
    // position is not used: after a pause and a resume the platform's counts the time
    // before the pause twice.
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME heldStreamTime = 0;

    // Owned by the renderer and replaced on each format change, so a pointer to it is good only
    // under the frame lock. Rows are stored top first whatever the order of the source.
    uint8_t* buffer = nullptr;
    // Set when a sample is copied and cleared when the engine takes it. MovieRendererEnded also
    // relies on it to hold the end back until the last frame was taken.
    uint32_t newFrame = 0;
    uint32_t frameCame = 0;  // the buffer holds a frame of the current format
    uint32_t bottomUp = 0;
    int width = 0, height = 0;
    uint32_t pitch = 0;

    MovieRenderer() {
        // Both members forward their counting through self, so it must be set before any interface
        // of theirs is handed out.
        pin.self = this;
        memInput.self = this;
        InitializeCriticalSection(&stateLock);
        InitializeCriticalSection(&frameLock);
        wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    virtual ~MovieRenderer() {
        if (seeking) {
            refs = 1;  // the inner object's release must not bring the filter back here
            seeking->Release();
        }
        if (connected) connected->Release();
        if (clock) clock->Release();
        FreeMediaType(type);
        TrackedFree(buffer);
        if (wake) CloseHandle(wake);
        DeleteCriticalSection(&frameLock);
        DeleteCriticalSection(&stateLock);
    }

    bool IsClosed() {
        EnterCriticalSection(&stateLock);
        const bool was = closed;
        LeaveCriticalSection(&stateLock);
        return was;
    }

    // Called with the state lock held. Tells the graph once that this renderer is done; the flag
    // is cleared again by a stop, a flush, a new segment or a pause from the stopped state.
    void NotifyComplete() {
        if (completeSent || !endOfStream) return;
        completeSent = true;
        if (events) events->Notify(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
    }

    // Runs on the streaming thread and blocks it until the sample is due, which is what paces the
    // movie. S_FALSE tells the upstream filter that no more samples are wanted: the renderer is
    // flushing, stopped or closed.
    HRESULT Receive(IMediaSample* sample) {
        if (!sample) return E_POINTER;
        if (IsClosed()) return S_FALSE;
        AM_MEDIA_TYPE* changed = nullptr;
        // A sample carries a type only when the format changes with it. The new format must be in
        // place before the copy below, since the buffer's size and row order depend on it.
        if (sample->GetMediaType(&changed) == S_OK && changed) {
            const HRESULT check = MovieRendererCheckMediaType(changed);
            if (check == S_OK) {
                EnterCriticalSection(&stateLock);
                FreeMediaType(type);
                CopyMediaType(&type, changed);
                LeaveCriticalSection(&stateLock);
                MovieRendererSetMediaType(this, changed);
            }
            // The contents go first and then the structure, which the sample allocated for its
            // receiver.
            FreeMediaType(*changed);
            CoTaskMemFree(changed);
            if (check != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        }
        REFERENCE_TIME start = 0, end = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
        bool shown = false;
        // Each pass judges the state afresh, because a wake-up says only that something changed,
        // not what.
        for (;;) {
            EnterCriticalSection(&stateLock);
            if (flushing || state == State_Stopped || closed) {
                LeaveCriticalSection(&stateLock);
                return S_FALSE;
            }
            DWORD waitMs = INFINITE;
            // While paused, shown belongs to this call and prerolled to the renderer. If a flush
            // clears prerolled before this call wakes, shown keeps the old sample from being taken
            // for the new first frame.
            if (state == State_Paused) {
                // Preroll: the first sample is shown at once, then held until run.
                if (!prerolled && !shown) {
                    MovieRendererDoRenderSample(this, sample);
                    shown = true;
                    prerolled = true;
                }
            } else {
                REFERENCE_TIME now = 0;
                // A sample without a time stamp, or a graph without a working clock, is shown at
                // once; otherwise it is shown as soon as its time has come. Late samples are shown
                // too, not dropped.
                if (!timed || !clock || FAILED(clock->GetTime(&now)) || now >= streamStart + start) {
                    LeaveCriticalSection(&stateLock);
                    return MovieRendererDoRenderSample(this, sample);
                }
                // Times are in units of 100 nanoseconds. With a stream start of 10000000, a sample
                // at 400000 and a clock at 10066667, 333333 units remain, giving 33 + 1 = 34 ms.
                // The added one keeps the wait from ending just short and spinning through the
                // loop.
                waitMs = DWORD((streamStart + start - now) / 10000 + 1);
            }
            // Reset while the lock is still held: those who change the state set the event under
            // the same lock, so a change made after this point still wakes the wait below.
            ResetEvent(wake);
            LeaveCriticalSection(&stateLock);
            WaitForSingleObject(wake, waitMs);
        }
    }

    // ---- IUnknown, IPersist, IMediaFilter, IBaseFilter
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        // The inner object is aggregated, so the reference it hands out is counted on this filter.
        if ((iid == IID_IMediaSeeking || iid == IID_IMediaPosition) && seeking) return seeking->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs);
        if (left == 0) delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = kRendererClassId;
        return S_OK;
    }
    // The stream time now (under the state lock).
    REFERENCE_TIME StreamTimeNow() {
        // Only a running graph advances. If a pause held 5000000 and the clock reads 20000000
        // against a start of 15100000, the 4900000 computed is below the held time, and 5000000 is
        // returned until the clock catches up.
        REFERENCE_TIME now = 0;
        if (state != State_Running || !clock || FAILED(clock->GetTime(&now))) return heldStreamTime;
        // A run may start a little ahead of the clock: the time never steps back below the pause's.
        const REFERENCE_TIME running = now > streamStart ? now - streamStart : 0;
        return running > heldStreamTime ? running : heldStreamTime;
    }
    // A blocked Receive wakes, sees the stopped state and returns, so the streaming thread can
    // end. The position falls back to the segment's start.
    HRESULT STDMETHODCALLTYPE Stop() override {
        EnterCriticalSection(&stateLock);
        heldStreamTime = 0;
        state = State_Stopped;
        prerolled = false;
        endOfStream = false;
        completeSent = false;
        SetEvent(wake);
        LeaveCriticalSection(&stateLock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        EnterCriticalSection(&stateLock);
        // Only a pause from the stopped state waits for a new first frame. One from running keeps
        // prerolled, so it normally completes at once with the current picture standing.
        if (state == State_Stopped) {
            prerolled = false;
            endOfStream = false;
            completeSent = false;
        }
        // Must come before the state changes: once paused, StreamTimeNow returns the old held time
        // and the time run since would be lost.
        heldStreamTime = StreamTimeNow();
        state = State_Paused;
        SetEvent(wake);
        // S_FALSE tells the graph that the pause is still under way; GetState reports when the
        // first frame or the end of the stream has completed it.
        const bool waiting = connected && !prerolled;
        LeaveCriticalSection(&stateLock);
        return waiting ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
        EnterCriticalSection(&stateLock);
        streamStart = start;
        state = State_Running;
        SetEvent(wake);
        NotifyComplete();  // the stream may have ended while paused
        LeaveCriticalSection(&stateLock);
        return S_OK;
    }
    // Waits for a pause to complete, at most the given time. A timeout of 0 looks once and answers
    // VFW_S_STATE_INTERMEDIATE if the first frame is still missing.
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* out) override {
        if (!out) return E_POINTER;
        const DWORD until = GetTickCount() + timeoutMs;
        for (;;) {
            EnterCriticalSection(&stateLock);
            *out = state;
            const bool intermediate = state == State_Paused && connected && !prerolled && !flushing;
            LeaveCriticalSection(&stateLock);
            if (!intermediate) return S_OK;
            // The signed difference stays right when the tick count wraps. With an end at 0x10 and
            // a count of 0xFFFFFFF0 it is -32, so the wait goes on.
            if (timeoutMs != INFINITE && int(GetTickCount() - until) >= 0) return VFW_S_STATE_INTERMEDIATE;
            // The lock is free during the sleep, so the streaming thread can enter and deliver the
            // awaited frame.
            Sleep(1);
        }
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* newClock) override {
        EnterCriticalSection(&stateLock);
        // The new clock is referenced before the old one is released, so setting the same clock
        // again cannot destroy it.
        if (newClock) newClock->AddRef();
        if (clock) clock->Release();
        clock = newClock;
        // A Receive waiting by the old clock wakes and works out its wait again.
        SetEvent(wake);
        LeaveCriticalSection(&stateLock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** out) override {
        if (!out) return E_POINTER;
        EnterCriticalSection(&stateLock);
        *out = clock;
        if (clock) clock->AddRef();
        LeaveCriticalSection(&stateLock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) PinEnumerator(&pin, 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override {
        if (!id || !out) return E_POINTER;
        if (wcscmp(id, kPinName) != 0) {
            *out = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *out = &pin;
        pin.AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        std::memcpy(info->achName, name, sizeof name);
        info->pGraph = graph;
        // The renderer's own pointer is uncounted, but the one handed out is counted, and the
        // caller must release it.
        if (graph) graph->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR newName) override {
        EnterCriticalSection(&stateLock);
        graph = newGraph;
        events = nullptr;
        if (newGraph && SUCCEEDED(newGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events))))
            events->Release();  // the graph outlives its filters: no counted reference back to it
        name[0] = 0;
        // Keeps at most 127 characters and terminates after each one; a null name leaves the empty
        // string.
        for (int i = 0; newName && i < 127 && newName[i]; ++i) {
            name[i] = newName[i];
            name[i + 1] = 0;
        }
        LeaveCriticalSection(&stateLock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

// Returns the renderer with one reference, which the caller owns and gives up through the filter
// interface. If the pass-through object cannot be made, the renderer still works but offers no
// seeking interfaces.
MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result) {
    auto* r = new (std::nothrow) MovieRenderer();
    if (!r || !r->wake) {
        delete r;
        if (result) *result = E_OUTOFMEMORY;
        return nullptr;
    }
    (void)outer;  // the renderer is never aggregated itself
    // Seeking and position requests go upstream through the platform's pass-through
    // object, aggregated so the graph finds it on the renderer.
    if (SUCCEEDED(CoCreateInstance(CLSID_SeekingPassThru, static_cast<IBaseFilter*>(r), CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, reinterpret_cast<void**>(&r->seeking)))) {
        ISeekingPassThru* passThru = nullptr;
        if (SUCCEEDED(r->seeking->QueryInterface(IID_ISeekingPassThru, reinterpret_cast<void**>(&passThru)))) {
            // TRUE marks the owner as a renderer; requests are passed on through the given pin to
            // whatever it is connected to.
            passThru->Init(TRUE, &r->pin);
            passThru->Release();
        }
    }
    if (result) *result = S_OK;
    return r;
}

// Adds no reference: the pointer is borrowed and lives as long as the renderer does.
IBaseFilter* MovieRendererFilter(MovieRenderer* renderer) { return renderer; }

// Every type passes here before MovieRendererSetMediaType, which reads the header unchecked.
HRESULT MovieRendererCheckMediaType(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (type->formattype != FORMAT_VideoInfo) return E_INVALIDARG;
    if (type->majortype != MEDIATYPE_Video) return E_FAIL;
    if (type->subtype != MEDIASUBTYPE_RGB24) return E_FAIL;
    // A format block too short for its header is as good as none.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    // The limits keep the later arithmetic in range: the largest frame is 49152 bytes a row times
    // 16384 rows, 805306368 bytes. Excluding zero also keeps the row size from being zero when
    // samples are divided into rows.
    if (bmi.biWidth < 1 || bmi.biWidth > 16384 || bmi.biHeight == 0 || bmi.biHeight < -16384 || bmi.biHeight > 16384)
        return E_FAIL;
    return S_OK;
}

// Makes a buffer for the new format and forgets the old frame. At 320 by 240 the row is 960 bytes
// and the buffer 230400. If the allocation fails the buffer is null, and samples are passed over
// without being copied.
HRESULT MovieRendererSetMediaType(MovieRenderer* r, const AM_MEDIA_TYPE* type) {
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    EnterCriticalSection(&r->frameLock);
    if (r->frameClosed) {  // no buffer of the engine's is made for a graph it let go of
        LeaveCriticalSection(&r->frameLock);
        return S_FALSE;
    }
    r->width = bmi.biWidth;
    // In a bitmap header a positive height means the bottom row comes first, a negative one the
    // top row.
    r->bottomUp = bmi.biHeight < 0 ? 0 : 1;
    r->height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    r->pitch = PitchOf(r->width);
    TrackedFree(r->buffer);
    r->buffer = static_cast<uint8_t*>(TrackedAlloc(size_t(r->pitch) * size_t(r->height), __FILE__, __LINE__));
    r->newFrame = 0;
    r->frameCame = 0;
    LeaveCriticalSection(&r->frameLock);
    return S_OK;
}

// Copies a sample into the buffer and marks it as new. A sample without readable data still
// returns S_OK, so one bad sample does not stop the stream.
HRESULT MovieRendererDoRenderSample(MovieRenderer* r, IMediaSample* sample) {
    if (!sample) return E_POINTER;
    BYTE* source = nullptr;
    if (FAILED(sample->GetPointer(&source)) || !source) return S_OK;
    const long length = sample->GetActualDataLength();
    EnterCriticalSection(&r->frameLock);
    if (r->buffer && length > 0) {
        // Only the whole rows the sample really holds are taken.
        const size_t rows = size_t(length) / r->pitch < size_t(r->height) ? size_t(length) / r->pitch : size_t(r->height);
        // With 960-byte rows, a height of 240 and 96500 bytes of data, 100 rows are taken. They
        // land in buffer rows 239 down to 140, and the rest keeps its earlier contents.
        if (r->bottomUp) {
            for (size_t k = 0; k < rows; ++k)
                std::memcpy(r->buffer + (size_t(r->height) - 1 - k) * r->pitch, source + k * r->pitch, r->pitch);
        } else {
            std::memcpy(r->buffer, source, rows * r->pitch);
        }
        if (rows > 0) r->newFrame = r->frameCame = 1;
    }
    LeaveCriticalSection(&r->frameLock);
    return S_OK;
}

// The callback runs under the frame lock, and the pixels are valid only until it returns. It must
// not call anything that takes the state lock, since Receive may hold that one while waiting for
// this one.
bool TakeMovieRendererFrame(MovieRenderer* r, void (*use)(const MovieRendererFrame& frame, void* context), void* context) {
    EnterCriticalSection(&r->frameLock);
    const bool fresh = r->newFrame != 0;
    // Cleared even without a callback: the frame then counts as taken, so a movie nobody draws can
    // still reach its end.
    r->newFrame = 0;
    if (fresh && use) use(MovieRendererFrame{r->buffer, r->width, r->height, r->pitch, r->bottomUp}, context);
    LeaveCriticalSection(&r->frameLock);
    return fresh;
}

void OfferMovieRendererFrameAgain(MovieRenderer* r) {
    EnterCriticalSection(&r->frameLock);
    // After a format change or a close there is no frame to offer, and frameCame keeps an unfilled
    // buffer from being handed out.
    if (r->frameCame) r->newFrame = 1;
    LeaveCriticalSection(&r->frameLock);
}

// Cuts the renderer off from the engine's memory without releasing it, for a graph that may go on
// holding it. The two locks are taken one after the other, never together, so a copy in progress
// finishes before its buffer is freed.
void CloseMovieRenderer(MovieRenderer* r) {
    EnterCriticalSection(&r->stateLock);
    r->closed = true;
    SetEvent(r->wake);  // a receive waiting on the clock or the pause returns
    LeaveCriticalSection(&r->stateLock);
    // A receive past the closed test copies under the frame lock: it finds no buffer after this.
    EnterCriticalSection(&r->frameLock);
    r->frameClosed = true;
    TrackedFree(r->buffer);
    r->buffer = nullptr;
    r->width = r->height = 0;
    r->pitch = 0;
    r->newFrame = r->frameCame = 0;
    LeaveCriticalSection(&r->frameLock);
}

// Reads the geometry without marking the frame as taken. The pixel pointer in the result is no
// longer protected once this returns, so only the sizes should be relied on.
MovieRendererFrame PeekMovieRendererFrame(MovieRenderer* r) {
    EnterCriticalSection(&r->frameLock);
    const MovieRendererFrame frame{r->buffer, r->width, r->height, r->pitch, r->bottomUp};
    LeaveCriticalSection(&r->frameLock);
    return frame;
}

// In units of 100 nanoseconds. After a seek to 50000000 with 12000000 of stream time since, the
// position is 62000000, or 6.2 seconds.
REFERENCE_TIME MovieRendererPosition(MovieRenderer* r) {
    EnterCriticalSection(&r->stateLock);
    const REFERENCE_TIME position = r->segmentStart + r->StreamTimeNow();
    LeaveCriticalSection(&r->stateLock);
    return position;
}

// Called by the engine after it has moved the graph's position. Clearing the end flags lets a
// looping movie count as running again, and clearing the held time keeps the old segment's time
// out of the new position.
void MovieRendererStartSegment(MovieRenderer* r, REFERENCE_TIME start) {
    EnterCriticalSection(&r->stateLock);
    r->segmentStart = start;
    r->heldStreamTime = 0;
    r->endOfStream = false;
    r->completeSent = false;
    LeaveCriticalSection(&r->stateLock);
}

bool MovieRendererEnded(MovieRenderer* r) {
    EnterCriticalSection(&r->stateLock);
    // A stream whose end arrives during the first pause has not been played yet, so it does not
    // count as ended until it runs. Once the end was reported, a later pause does not take it
    // back.
    const bool ended = r->endOfStream && (r->state == State_Running || r->completeSent);
    LeaveCriticalSection(&r->stateLock);
    if (!ended) return false;
    EnterCriticalSection(&r->frameLock);
    // The last frame may still be waiting for the engine; the movie counts as ended only after it
    // was taken.
    const bool taken = r->newFrame == 0;
    LeaveCriticalSection(&r->frameLock);
    return taken;
}
}  // namespace pusher_engine
