// The Deflater class: its IDeflater object, the IStream face, and the module's two exports.
//
// How a file goes through the component
// -------------------------------------
// The program writes a file's bytes into the face in small chunks, commits, and reads the raw
// DEFLATE body back. In between, the engine (parallel_engine.*) cuts the input into pieces of a
// fixed size and hands each to a worker thread (worker_pool.*), which compresses it on its own
// with libdeflate (piece_compressor.*): one whole-buffer call, many times faster than a
// streaming compressor, and the reason the input is gathered into pieces at all. While the workers compress, the
// caller's thread keeps filling the next piece, so reading the source and compressing overlap;
// the worker that finishes the oldest piece appends it to the body, so writing the body
// overlaps too and the caller's thread only copies input in.
//
// Pieces are independent DEFLATE streams, so they cannot simply be concatenated: each ends in
// a final block. The joining (block_join.*) walks each piece's blocks without inflating them to
// find where its final block starts and where its bits end, clears that BFINAL bit, and closes
// the piece on a byte boundary with an empty stored block; the next piece then starts on a
// byte, and the body's very last block keeps its BFINAL. The cost is the history: a piece
// cannot refer back into the one before, which at the piece sizes used costs well under a
// percent of size, and buys a speed that grows with the workers. Stretches of a piece that
// would not shrink (random bytes, media, archives) are found cheaply first
// (stored_stretches.*) and go out as stored blocks, at the speed of a copy.
//
// The memory budget (put_Setting, in KiB) is planned for two workers: it is split between
// three slots of pieces in flight (an input and an output buffer each, one slot more than the
// workers) and the body waiting to be read. A bigger budget buys bigger pieces (a smaller loss
// of history) and more of the body in memory; a smaller one keeps the component light on a
// busy machine. The pieces, and so the output, are the same at any number of workers: each
// worker beyond two adds a slot of the same size, since pieces shared out thinner over more
// workers would lose more history (eight workers on the budget alone: 640 KiB pieces, 0.65%
// larger than gzip -6 on text). Whatever the size of the file, the memory used stays within
// the budget and those slots.
//
// The body waits in memory up to its share of the budget, and past that in an unnamed
// temporary file (spill_buffer.*) in the folder the program names with put_SpillFolder: the
// output's own, so a file fails for want of room only where its output would not fit either.
// get_SpillFolder tells the program which folder that was, for the warning that names it.
// As the body is read back, the file's space is given back, so a big file needs little more
// room than its output. The CRC-32 is computed per piece by the workers and combined in order.
#include "component/deflater.h"
#include "platform/com.h"
#include "component/module/parallel_engine.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace wemble::deflater {
namespace {

class TDeflater;

// The face shares the object's state but counts its own references, so that letting go of the
// last one can end the file under way without ending the object.
class TStreamFace final : public IStream {
public:
    explicit TStreamFace(TDeflater& owner) : owner_(owner) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    std::uint32_t AddRef() noexcept override;
    std::uint32_t Release() noexcept override;

    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) noexcept override;
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) noexcept override;
    HRESULT Seek(LARGE_INTEGER, std::uint32_t, ULARGE_INTEGER* position) noexcept override {
        if (position) position->QuadPart = 0;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT SetSize(ULARGE_INTEGER) noexcept override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* read, ULARGE_INTEGER* written) noexcept override {
        if (read) read->QuadPart = 0;
        if (written) written->QuadPart = 0;
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT Commit(std::uint32_t flags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, std::uint32_t) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, std::uint32_t) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT Stat(STATSTG* stat, std::uint32_t flags) noexcept override;
    HRESULT Clone(IStream** clone) noexcept override {
        if (clone) *clone = nullptr;
        return STG_E_INVALIDFUNCTION;
    }

private:
    TDeflater& owner_;
    std::atomic<std::uint32_t> refs_{0};
};

// The processors this process may run on: a program held to some of them (taskset, a cgroup's
// cpuset) would only crowd those with one worker for every processor of the machine.
long UsableProcessors() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// IDeflater levels map one to one onto libdeflate's levels 1..12. Its 6, with the history lost
// at each piece's start (about 2 MiB), comes within 0.2% of gzip -6 on kernel source and under
// it on shared libraries; its 7 would be smaller still but a third slower, its 5 1.5% larger.
class TDeflater final : public IDeflater, public TComObjectBase {
public:
    TDeflater() : face_(*this), processors_(UsableProcessors()) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDeflater) {
            AddRef();
            *object = static_cast<IDeflater*>(this);
            return S_OK;
        }
        if (iid == IID_IStream) {
            face_.AddRef();
            *object = static_cast<IStream*>(&face_);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() noexcept override { return AddRefImpl(); }
    std::uint32_t Release() noexcept override { return ReleaseImpl(); }

    HRESULT get_ContractVersion(std::int32_t* version) noexcept override {
        if (!version) return E_POINTER;
        *version = kDeflaterContractVersion;
        return S_OK;
    }
    HRESULT get_Level(std::int32_t* level) noexcept override { return Get(level, level_); }
    HRESULT put_Level(std::int32_t level) noexcept override {
        if (level < 1 || level > 12) return E_INVALIDARG;
        level_ = level;
        return S_OK;
    }
    HRESULT get_Threads(std::int32_t* threads) noexcept override { return Get(threads, threads_); }
    HRESULT put_Threads(std::int32_t threads) noexcept override {
        if (threads < 0 || threads > 64) return E_INVALIDARG;
        threads_ = threads;
        return S_OK;
    }
    HRESULT get_BytesIn(std::uint64_t* bytes) noexcept override {
        if (!bytes) return E_POINTER;
        *bytes = engine_.BytesIn();
        return S_OK;
    }
    HRESULT get_BytesOut(std::uint64_t* bytes) noexcept override {
        if (!bytes) return E_POINTER;
        *bytes = engine_.BytesOut();
        return S_OK;
    }
    HRESULT put_SpillFolder(const char* folder) noexcept override {
        try {
            spillFolder_ = folder ? folder : "";
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT Reset() noexcept override {
        Discard();
        return S_OK;
    }
    HRESULT put_InputLength(std::uint64_t length) noexcept override {
        lengthHint_ = length;
        return S_OK;
    }
    HRESULT Reserved14() noexcept override { return E_NOTIMPL; }
    HRESULT Reserved15() noexcept override { return E_NOTIMPL; }
    HRESULT put_Setting(std::int32_t setting) noexcept override {
        if (setting < 0) return E_INVALIDARG;
        setting_ = setting == 0 ? kDeflaterDefaultSetting : std::max(setting, kDeflaterMinimumSetting);
        return S_OK;
    }
    HRESULT get_Setting(std::int32_t* setting) noexcept override { return Get(setting, setting_); }
    HRESULT Reserved18() noexcept override { return E_NOTIMPL; }
    HRESULT get_CRC32(std::int32_t* crc) noexcept override {
        if (!crc) return E_POINTER;
        Settle();
        if (!crcValid_) return E_UNEXPECTED;
        *crc = static_cast<std::int32_t>(engine_.Crc());
        return S_OK;
    }
    // The engine's own folder, which is where the file's overflow really goes: what the caller
    // set may have changed since the file began, or may not have been taken at all.
    HRESULT get_SpillFolder(char* buffer, std::size_t size) noexcept override {
        if (!buffer) return E_POINTER;
        const std::string& folder = engine_.SpillFolder();
        if (size > 0) buffer[0] = '\0';
        if (folder.empty()) return E_UNEXPECTED;
        if (folder.size() >= size) return E_NOT_SUFFICIENT_BUFFER;
        std::memcpy(buffer, folder.c_str(), folder.size() + 1);
        return S_OK;
    }

    // ---- What the face does -------------------------------------------------------------------
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) noexcept {
        if (written) *written = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        if (state_ == TState::Committed || state_ == TState::Failed) return STG_E_REVERTED;
        if (state_ == TState::Fresh) StartFile();
        const HRESULT hr = engine_.Write(static_cast<const std::uint8_t*>(buffer), size);
        if (FAILED(hr)) return hr;
        if (written) *written = size;
        return S_OK;
    }
    HRESULT Commit() noexcept {
        switch (state_) {
        case TState::Committed:
            return S_OK;
        case TState::Failed:
            return failure_;
        case TState::Fresh:
            StartFile();
            break;
        case TState::Writing:
            break;
        }
        const HRESULT hr = engine_.Finish();
        if (FAILED(hr)) {
            state_ = TState::Failed;
            failure_ = hr;
            return hr;
        }
        state_ = TState::Committed;
        crcValid_ = true;
        return S_OK;
    }
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) noexcept {
        if (read) *read = 0;
        if (!buffer && size) return STG_E_INVALIDPOINTER;
        Settle();
        if (state_ == TState::Failed) return lateFailure_ ? failure_ : STG_E_READFAULT;
        if (state_ != TState::Committed) return STG_E_REVERTED;
        std::size_t done = 0;
        const HRESULT hr = engine_.Read(buffer, size, done);
        if (FAILED(hr)) return hr;
        if (read) *read = static_cast<std::uint32_t>(done);
        if (done < size) {
            // The end of the body: the next Write is another file. The CRC and counters stay
            // for the caller, who asks for them after reading.
            engine_.ReleaseBody();
            state_ = TState::Fresh;
        }
        return S_OK;
    }
    HRESULT Stat(STATSTG* stat, std::uint32_t flags) noexcept {
        if (!stat) return STG_E_INVALIDPOINTER;
        if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
        Settle();
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = state_ == TState::Committed ? engine_.BytesOut()
                                : state_ == TState::Fresh   ? 0
                                                            : engine_.BytesIn();
        return S_OK;
    }
    void Discard() noexcept {
        engine_.Discard();
        state_ = TState::Fresh;
        crcValid_ = false;
        lateFailure_ = false;
    }
    // The face's last reference went: a file still under way is abandoned.
    void FaceReleased() noexcept {
        if (state_ != TState::Fresh) Discard();
    }

private:
    enum class TState { Fresh, Writing, Committed, Failed };

    static HRESULT Get(std::int32_t* out, std::int32_t value) noexcept {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }

    // The body Commit left with a worker (a file of one piece), put in place before anything of
    // it is told; a failure then leaves the file's body unusable, as a failed Commit does.
    void Settle() noexcept {
        if (state_ != TState::Committed || !engine_.Completing()) return;
        const HRESULT hr = engine_.Complete();
        if (SUCCEEDED(hr)) return;
        state_ = TState::Failed;
        failure_ = hr;
        lateFailure_ = true;
        crcValid_ = false;
    }

    // Settings are read here, once per file, so a change applies from the next file on. A
    // failure here is kept by the engine and answered by the next Write or Commit.
    void StartFile() noexcept {
        crcValid_ = false;
        state_ = TState::Writing;
        TEngineConfig config;
        config.level = level_;
        long threads = threads_;
        if (threads == 0) threads = processors_;
        config.threads = static_cast<unsigned>(std::clamp(threads, 1L, 64L));
        config.budget = static_cast<std::size_t>(setting_) * 1024;
        config.lengthHint = lengthHint_;
        lengthHint_ = 0;  // for this file alone
        try {
            config.spillFolder = spillFolder_;
        } catch (const std::bad_alloc&) {
            // An empty folder means the system's; better than failing the file.
        }
        engine_.Begin(config);
    }

    ~TDeflater() override = default;  // the engine joins its workers first

    TStreamFace face_;
    TParallelEngine engine_;
    TState state_ = TState::Fresh;
    HRESULT failure_ = S_OK;
    bool lateFailure_ = false;  // failure_ came after Commit had answered S_OK
    bool crcValid_ = false;
    std::int32_t level_ = kDeflaterDefaultLevel;
    std::int32_t threads_ = 0;
    long processors_;  // asked once: the system's answer costs a system call, too much per small file
    std::int32_t setting_ = kDeflaterDefaultSetting;
    std::string spillFolder_;
    std::uint64_t lengthHint_ = 0;  // put_InputLength's, for the next file to begin
};

HRESULT TStreamFace::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (iid == IID_IStream) {
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }
    return owner_.QueryInterface(iid, object);  // IUnknown is the object's, for one identity
}

std::uint32_t TStreamFace::AddRef() noexcept {
    const std::uint32_t now = ++refs_;
    if (now == 1) owner_.AddRef();  // the face keeps the object alive while it is held
    return now;
}

std::uint32_t TStreamFace::Release() noexcept {
    const std::uint32_t left = --refs_;
    if (left == 0) {
        owner_.FaceReleased();
        owner_.Release();  // may delete the object, and this face with it
    }
    return left;
}

HRESULT TStreamFace::Read(void* buffer, std::uint32_t size, std::uint32_t* read) noexcept {
    return owner_.Read(buffer, size, read);
}
HRESULT TStreamFace::Write(const void* buffer, std::uint32_t size, std::uint32_t* written) noexcept {
    return owner_.Write(buffer, size, written);
}
HRESULT TStreamFace::Commit(std::uint32_t) noexcept { return owner_.Commit(); }
HRESULT TStreamFace::Revert() noexcept {
    owner_.Discard();
    return S_OK;
}
HRESULT TStreamFace::Stat(STATSTG* stat, std::uint32_t flags) noexcept { return owner_.Stat(stat, flags); }

}  // namespace
}  // namespace wemble::deflater

// ---- Exports ----------------------------------------------------------------------------------

extern "C" {
__attribute__((visibility("default"))) extern const ComModuleAbi WembleComModule;
__attribute__((visibility("default"))) HRESULT WembleDllGetObject(REFCLSID clsid, REFIID iid, void** object);
}

const ComModuleAbi WembleComModule = kComModuleAbi;

HRESULT WembleDllGetObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_Deflater)) return CLASS_E_CLASSNOTAVAILABLE;
    if (!(iid == IID_IUnknown || iid == IID_IDeflater)) return E_NOINTERFACE;
    try {
        auto* deflater = new wemble::deflater::TDeflater();
        *object = static_cast<IDeflater*>(deflater);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
