// One drop as a batch: every dropped item in the drop's order, then the display back at rest.
#include "jobs/job_host.h"
#include "platform/exceptions.h"

void TJobHost::DropFiles(TDropHandle& drop) {
    // However the batch ends, an escaping failure included, the drop is finished and the
    // display goes back to rest, so the window never looks busy when it is not.
    struct TEndOfBatch {
        TJobHost& host;
        TDropHandle& drop;
        ~TEndOfBatch() {
            drop.Finish();
            host.SetCancelVisible(false);
            host.SetReadPosition(0);
            host.SetWritePosition(0);
            host.SetFileLabel({});
        }
    };

    ShowAndRaise();
    Canceled = false;
    SetCancelVisible(true);
    const std::uint32_t count = drop.Count();
    const TEndOfBatch endOfBatch{*this, drop};
    for (std::uint32_t index = 0; index < count; ++index) {
        const TDroppedItem item = drop.Item(index);
        if (item.isLocalPath)
            DeflateFile(item.text);
        else
            ShowWarning(FileOpenErrorText(item.text));  // not a file of this machine: nothing to open
    }
}
