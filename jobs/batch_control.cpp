// One window's batches: the component created, the drops run one batch at a time, and the end.
#include "jobs/batch_control.h"

#include "jobs/checks.h"
#include "jobs/component_fit.h"
#include "jobs/texts.h"
#include "platform/exceptions.h"

#include <utility>

TBatchControl::TBatchControl(IProgressView& progress, IUserInteraction& user, IBatchEvents& events)
    : user_(user),
      removals_(progress, user, events, Canceled),
      files_(progress, user, events, Deflater, Canceled, changes_),
      drops_(progress, user, events, Canceled, files_, removals_) {}

TBatchControl::~TBatchControl() {
    Deflater.Reset();
    DiscardQueuedDrops();
}

void TBatchControl::CreateComponent(const TCreate& create) {
    HRESULT hr = create(CLSID_Deflater, nullptr, CLSCTX_SERVER, IID_IDeflater, Deflater.OutVoid());
    // A library that knows no remote servers refuses the full server context as a whole.
    if (hr == E_INVALIDARG)
        hr = create(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDeflater,
                    Deflater.OutVoid());
    HrCheck(user_, hr, texts::kReportCreate, __FILE__, __LINE__);
    if (AssertCheck(user_, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__)) {
        (void)Deflater->put_Setting(kDeflaterDefaultSetting);  // ignored: a refusal keeps its own default
        // Under a cap on the address space, a component at its defaults would map so much that the
        // window ran out of memory while painting or building a box, which Qt and fontconfig do
        // not survive: it gets what leaves the window its room.
        if (const auto left = AddressSpaceLeft()) {
            const TComponentFit fit = FitComponent(*left, ProcessorsToRunOn());
            // ignored: one that refuses them keeps its own; nothing else could be asked of it.
            (void)Deflater->put_Threads(fit.threads);
            (void)Deflater->put_Setting(fit.setting);
        }
    }
}

bool TBatchControl::AcceptDrop(std::unique_ptr<TDropHandle> drop) {
    if (!drop) return false;
    if (endRequested_) {
        drop->Finish();
        return false;
    }
    queued_.push_back(std::move(drop));
    if (batchRunning_) return false;
    RunQueuedBatches();
    return endRequested_;
}

void TBatchControl::RunQueuedBatches() {
    struct TRunning {
        bool& flag;
        explicit TRunning(bool& f) : flag(f) { flag = true; }
        ~TRunning() { flag = false; }
    } running(batchRunning_);

    while (!queued_.empty() && !endRequested_) {
        std::unique_ptr<TDropHandle> drop = std::move(queued_.front());
        queued_.pop_front();
        try {
            drops_.DropFiles(*drop);
        } catch (const Exception& e) {
            // The guard on the dispatch of a drop's message, before the window's own: a check
            // answered Yes outside a file's output phase ends this batch only; the drops behind
            // it still run.
            user_.ShowError(e);
        }
    }
    DiscardQueuedDrops();
}

void TBatchControl::Cancel() {
    Canceled = true;
    DiscardQueuedDrops();
}

bool TBatchControl::RequestEnd(bool cancel) {
    DiscardQueuedDrops();
    if (cancel) endingNow_ = true;
    if (!batchRunning_) return true;
    if (cancel) Canceled = true;
    endRequested_ = true;
    return false;
}

void TBatchControl::DiscardQueuedDrops() {
    while (!queued_.empty()) {
        queued_.front()->Finish();
        queued_.pop_front();
    }
}
