#include "engine/run/SelfUpdate.h"

#include "common/TextToNumber.h"
#include "engine/client/LauncherFolder.h"
#include "engine/content/Validator.h"
#include "engine/delivery/DeliveryPipeline.h"
#include "engine/delivery/Orders.h"
#include "engine/delivery/Unpack.h"
#include "engine/list/ListEntry.h"
#include "engine/run/RunContext.h"
#include "platform/Files.h"
#include "platform/Processes.h"

namespace qm {

namespace {

// The new launcher made beside the running one, the file gauge following
// the bytes that come and then its making (no maximum is set for the first);
// nothing when it is there, judged, for good; else why not.
std::optional<Failure> MakeBeside(RunContext& c, DeliveryOrder order) {
    DeliveryPipeline::Settings settings;
    settings.baseDir = c.baseDir;
    std::vector<DeliveryOrder> orders;
    orders.push_back(std::move(order));
    DeliveryPipeline pipeline(c.transport, settings, std::move(orders));
    struct Reset {
        RunContext& c;
        ~Reset() {
            try {
                c.reporter.GaugePosition(kFileGauge, 0);
            } catch (const std::exception&) {
                // the failure that ended it is the one to report
            }
        }
    } reset{c};
    bool making = false;
    for (DeliveryStage stage; (stage = pipeline.Stage(0)) != DeliveryStage::Verified &&
                              stage != DeliveryStage::Failed;) {
        c.stop.ThrowIfStopped();
        for (const std::string& note : pipeline.TakeNotes())
            c.Tell(note);
        if (stage == DeliveryStage::Unpacking && !making) {
            making = true;
            c.reporter.GaugeMax(kFileGauge, pipeline.Received(0));
        }
        c.reporter.GaugePosition(kFileGauge, making ? pipeline.Consumed(0) : pipeline.Received(0));
        pipeline.WaitForChange(50);
    }
    for (const std::string& note : pipeline.TakeNotes())
        c.Tell(note);
    return pipeline.Deliver(0);
}

} // namespace

void SelfUpdate(RunContext& c, const std::string& entry) {
    if (entry.empty())
        return;
    const ListEntry self = ListEntry::Parse(entry);
    const std::string& name = self.path;
    const std::string& own = c.inputs.ownExecutable;
    if (!IsBareFileName(name)) {
        c.Tell("self-update refused: \"" + name + "\" is not a bare file name");
        c.Fail(/*shown=*/true);
        return;
    }
    // Any other file would be replaced by the server's and then started:
    // the player's settings, say, or a program of the client.
    if (!platform::SameFileName(name, own)) {
        c.Tell("self-update refused: \"" + name + "\" is not this launcher's file (" + own + ")");
        return;
    }
    const FileVerdict running = JudgeFile(
        c.baseDir + name, ContentValidator(self.Checked(c.listSigned), Judging::Strongest), c.stop);
    if (!running.wrong)
        return;
    const std::string fresh = c.baseDir + name + ".New";
    int64_t size = 0;
    TryStrToInt64(self.size, size);
    // Its forms from the running one: a patch where one starts from it.
    DeliveryOrder order =
        OrderFor(c.OrderPlace(), self, size, running.decisive, Destination::Beside);
    order.target = fresh;
    try {
        // Nothing is started unless it is exactly what the list names.
        if (std::optional<Failure> failure = MakeBeside(c, std::move(order))) {
            if (failure->kind == FailureKind::Unreachable) {
                c.Tell("self-update: " + failure->Line());
                return; // passed over: the next start tries again
            }
            throw EFailure(*failure);
        }
        c.Tell("self-update: a new " + name + " is ready");
        if (c.reporter.TakeOverReplacement(name, fresh))
            return;
        platform::WriteUpdateScript(name);
        platform::RunProgram(c.baseDir + platform::UpdateScriptName());
    } catch (const std::exception& e) {
        platform::DeleteFileIfExists(fresh);
        c.stop.ThrowIfStopped();
        c.Tell("self-update failed: " + UnpackFailureText(e, {}));
        c.Fail(/*shown=*/true);
    }
}

} // namespace qm
