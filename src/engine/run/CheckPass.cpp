#include "engine/run/CheckPass.h"

#include "common/TextToNumber.h"
#include "engine/list/UpdateList.h"
#include "engine/run/CheckPool.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"

namespace qm {

// The window hears of the files in the list's order, whatever order the
// pool finds them in.
void CheckFiles(RunContext& c, const StringList& lines) {
    if (lines.Empty() || lines[0] == kMissingSection)
        return;
    c.Status(status::kCheckingFiles);
    c.reporter.GaugeMax(kTotalGauge, lines.Count() - 1);
    CheckPool pool(lines, c.baseDir, c.cache.get(), !c.inputs.fullCheck, c.listSigned, c.stop);
    for (int i = 0; i < pool.Count(); ++i) {
        c.reporter.GaugePosition(kTotalGauge, i);
        const ListEntry& entry = pool.Entry(i);
        c.Status(status::kChecking + entry.path);
        const CheckPool::Verdict verdict = pool.Wait(i);
        c.stop.ThrowIfStopped();
        ++c.result.summary.checked;
        c.result.summary.hashed += pool.Hashed(i);
        if (verdict == CheckPool::Verdict::Stale)
            c.UpdateQueue.push_back({entry, StrToInt64(entry.size), pool.Found(i)});
        // Not queued: a file up to date would be fetched for nothing, and
        // one that is not could not be replaced either.
        if (verdict == CheckPool::Verdict::Unreadable) {
            c.checkFailed = true;
            c.Failed(MakeFailure(FailureKind::NotRead, "the file cannot be read: " + pool.Found(i))
                         .At(entry.path, ""));
        }
    }
    c.reporter.GaugePosition(kTotalGauge, 0);
    c.Status("");
}

} // namespace qm
