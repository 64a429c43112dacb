// A stand-in compressor component that logs every call and fails on demand. Its body is made of
// stored DEFLATE blocks, so its length is known in advance and any inflater accepts it.
#pragma once

#include "component/deflater.h"
#include "platform/com.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

class TFakeDeflater final : public IDeflater, public IStream {
public:
    // Calls in the order made, by name ("QueryInterface", "Write", ...).
    std::vector<std::string> calls;
    std::vector<std::uint32_t> writeSizes;
    // A call named here returns the given code instead of its normal result; a failing Read
    // gives it along with the body's last piece (as S_FALSE with data would come).
    std::map<std::string, HRESULT> failures;
    // get_CRC32 reports a value one bit off the true one.
    bool corruptCrc = false;
    // The folder get_SpillFolder reports: the last one put_SpillFolder took (a failing
    // put_SpillFolder keeps it, as the component does).
    std::string spillFolder = "/tmp";
    // The last length put_InputLength was told.
    std::uint64_t inputLength = 0;

    static TComInterface<IDeflater> Create(TFakeDeflater** raw = nullptr) {
        auto* object = new TFakeDeflater;
        if (raw) *raw = object;
        return TComInterface<IDeflater>::Attach(static_cast<IDeflater*>(object));
    }

    // Body length for n input bytes: one stored block per 65535 bytes, or one empty final block.
    static std::size_t BodyLength(std::size_t n) { return n + 5 * std::max<std::size_t>(1, (n + 65534) / 65535); }

    std::uint32_t references() const { return refs_; }

    // IUnknown, shared by both faces.
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        calls.push_back("QueryInterface");
        if (Fails("QueryInterface")) return failures["QueryInterface"];
        if (iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
        } else if (iid == IID_IDeflater || iid == IID_IUnknown) {
            *object = static_cast<IDeflater*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++refs_;
        return S_OK;
    }
    std::uint32_t AddRef() noexcept override { return ++refs_; }
    std::uint32_t Release() noexcept override {
        if (refs_ > 1) {
            calls.push_back("Release");  // the window's own reference goes last, unlogged
            Afresh();                    // a face given back, read or not, starts the next file afresh
        }
        const std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // IDeflater.
    HRESULT get_ContractVersion(std::int32_t* v) noexcept override { return *v = kDeflaterContractVersion, S_OK; }
    HRESULT get_Level(std::int32_t* v) noexcept override { return *v = 0, S_OK; }
    HRESULT put_Level(std::int32_t) noexcept override { return S_OK; }
    HRESULT get_Threads(std::int32_t* v) noexcept override { return *v = 1, S_OK; }
    HRESULT put_Threads(std::int32_t) noexcept override { return S_OK; }
    HRESULT get_BytesIn(std::uint64_t* v) noexcept override { return *v = input_.size(), S_OK; }
    HRESULT get_BytesOut(std::uint64_t* v) noexcept override { return *v = body_.size(), S_OK; }
    HRESULT put_SpillFolder(const char* folder) noexcept override {
        if (Fails("put_SpillFolder")) return failures["put_SpillFolder"];
        spillFolder = folder && *folder ? folder : "/tmp";
        return S_OK;
    }
    HRESULT Reset() noexcept override { return Afresh(), S_OK; }
    HRESULT put_InputLength(std::uint64_t length) noexcept override {
        inputLength = length;
        return S_OK;
    }
    HRESULT Reserved14() noexcept override { return E_NOTIMPL; }
    HRESULT Reserved15() noexcept override { return E_NOTIMPL; }
    HRESULT put_Setting(std::int32_t value) noexcept override {
        calls.push_back("put_Setting");
        setting = value;
        return S_OK;
    }
    HRESULT get_Setting(std::int32_t* v) noexcept override { return *v = setting, S_OK; }
    HRESULT Reserved18() noexcept override { return E_NOTIMPL; }
    HRESULT get_CRC32(std::int32_t* crc) noexcept override {
        calls.push_back("get_CRC32");
        if (Fails("get_CRC32")) return failures["get_CRC32"];
        std::uint32_t value = committedCrc_;
        if (corruptCrc) value ^= 1;
        *crc = static_cast<std::int32_t>(value);
        return S_OK;
    }
    HRESULT get_SpillFolder(char* buffer, std::size_t size) noexcept override {
        if (Fails("get_SpillFolder")) return failures["get_SpillFolder"];
        if (spillFolder.size() >= size) return E_NOT_SUFFICIENT_BUFFER;
        std::memcpy(buffer, spillFolder.c_str(), spillFolder.size() + 1);
        return S_OK;
    }

    // IStream.
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) noexcept override {
        calls.push_back("Read");
        const std::size_t n = std::min<std::size_t>(size, body_.size() - readAt_);
        std::memcpy(buffer, body_.data() + readAt_, n);
        readAt_ += n;
        *read = static_cast<std::uint32_t>(n);
        if (Fails("Read") && n < size) return failures["Read"];
        if (n < size) Afresh();
        return S_OK;
    }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t*) noexcept override {
        calls.push_back("Write");
        writeSizes.push_back(size);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        input_.insert(input_.end(), bytes, bytes + size);
        return Fails("Write") ? failures["Write"] : S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, std::uint32_t, ULARGE_INTEGER*) noexcept override { return STG_E_INVALIDFUNCTION; }
    HRESULT SetSize(ULARGE_INTEGER) noexcept override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT Commit(std::uint32_t) noexcept override {
        calls.push_back("Commit");
        body_.clear();
        std::size_t at = 0;
        do {
            const std::size_t n = std::min<std::size_t>(65535, input_.size() - at);
            const bool last = at + n == input_.size();
            body_.push_back(last ? 1 : 0);
            body_.push_back(static_cast<std::uint8_t>(n));
            body_.push_back(static_cast<std::uint8_t>(n >> 8));
            body_.push_back(static_cast<std::uint8_t>(~n));
            body_.push_back(static_cast<std::uint8_t>(~n >> 8));
            body_.insert(body_.end(), input_.begin() + at, input_.begin() + at + n);
            at += n;
        } while (at < input_.size());
        readAt_ = 0;
        committedCrc_ = static_cast<std::uint32_t>(::crc32(0, input_.data(), static_cast<uInt>(input_.size())));
        return Fails("Commit") ? failures["Commit"] : S_OK;
    }
    HRESULT Revert() noexcept override {
        calls.push_back("Revert");
        Afresh();
        return S_OK;
    }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, std::uint32_t) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, std::uint32_t) noexcept override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT Stat(STATSTG* stat, std::uint32_t) noexcept override {
        calls.push_back("Stat");
        if (Fails("Stat")) return failures["Stat"];
        *stat = {};
        stat->cbSize.QuadPart = body_.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) noexcept override { return STG_E_INVALIDFUNCTION; }

    std::int32_t setting = 0;

private:
    TFakeDeflater() = default;
    ~TFakeDeflater() = default;
    bool Fails(const std::string& name) const { return failures.count(name) != 0; }
    void Afresh() {
        input_.clear();
        body_.clear();
        readAt_ = 0;
    }

    std::uint32_t refs_ = 1;
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> body_;
    std::size_t readAt_ = 0;
    std::uint32_t committedCrc_ = 0;
};
