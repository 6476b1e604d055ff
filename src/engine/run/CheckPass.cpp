#include "engine/run/CheckPass.h"

#include "common/TextToNumber.h"
#include "engine/run/CheckPool.h"
#include "engine/client/DigestCache.h"
#include "engine/list/ListEntry.h"
#include "engine/run/RunContext.h"
#include "engine/run/StatusTexts.h"
#include "engine/list/UpdateList.h"
#include "engine/worker/UpdateThread.h"

namespace qm {

// The window hears of the files in the list's order, whatever order the
// pool finds them in.
void CheckFiles(RunContext& c, const StringList& lines) {
    if (lines.Empty() || lines[0] == kMissingSection)
        return;
    GFilesThread& w = c.worker;
    c.Status(status::kCheckingFiles);
    w.GaugeSel = kTotalGauge;
    w.GaugeValue = lines.Count() - 1;
    w.SetGaugeMax();
    CheckPool pool(lines, c.baseDir, c.cache.get(), !w.FullCheck, c.listSigned, c.stop);
    for (int i = 0; i < lines.Count(); ++i) {
        w.GaugeValue = i;
        w.SetTotalProgress();
        const ListEntry entry = ListEntry::Parse(lines[i]);
        c.Status(status::kChecking + entry.path);
        const CheckPool::Verdict verdict = pool.Wait(i);
        c.ThrowIfStopped();
        ++c.summary.checked;
        c.summary.hashed += pool.Hashed(i);
        if (verdict == CheckPool::Verdict::Stale) {
            w.UpdateQueue.Add(lines[i]);
            if (!pool.Found(i).empty())
                c.foundDigests[entry.path] = pool.Found(i);
            StrToInt64(entry.size);
        }
    }
    w.GaugeValue = 0;
    w.SetTotalProgress();
    c.Status("");
}

} // namespace qm
