#include "engine/delivery/Forms.h"

#include "common/TextRoutines.h"

namespace qm {

std::vector<FormPlan> FormsFor(const ListEntry& entry, int64_t size, const std::string& found,
                               bool listSigned, const ListForms& forms) {
    std::vector<FormPlan> plans;
    if (!PathStaysInside(entry.path))
        return plans;
    auto add = [&](SourceKind kind, const std::string& name, int64_t announced,
                   const std::string& copyKey) {
        plans.push_back({kind, name, copyKey, announced});
    };
    // Under the names of their content where the list says they are
    // published so: no cache on the way has an older one there.
    const bool objects = !forms.objects.empty() && IsSha256Hex(entry.sha256);
    if (objects) {
        const auto [first, last] = forms.patches.equal_range(entry.sha256);
        for (auto it = first; it != last; ++it)
            if (it->second.StartsFrom(found, listSigned)) {
                const std::string name =
                    forms.objects + PatchName(it->second.baseSha256, entry.sha256);
                add(SourceKind::Patch, name, it->second.size, name);
                break;
            }
        if (const auto zstd = forms.zstdObjects.find(entry.sha256);
            zstd != forms.zstdObjects.end()) {
            const std::string name = forms.objects + ZstdObjectName(entry.sha256);
            add(SourceKind::ZstdObject, name, zstd->second, name);
        }
        add(SourceKind::Bzip2, forms.objects + entry.sha256 + ".bz2", size,
            forms.objects + entry.sha256);
    }
    const std::string name = ReplaceAll(entry.path, "\\", "/") + ".bz2";
    add(SourceKind::Bzip2, name, size, name);
    return plans;
}

AfterFailure DecideAfterFailure(const FormFailure& f) {
    if (!f.unpacking) {
        // The transport has dropped what a refusal made useless, and keeps
        // what arrived of a transfer that broke off.
        if (f.kind == FailureKind::Refused && f.nextLeft)
            return {NextStep::NextForm, false};
        return {NextStep::Fail, false};
    }
    if (f.kind == FailureKind::DiskFull)
        return {NextStep::Fail, false};
    const bool wrongCopy = f.kind == FailureKind::NotUnpacked || f.kind == FailureKind::Mismatch;
    if (wrongCopy && f.copyFromEarlier)
        return {NextStep::FetchAgain, true};
    if ((wrongCopy || f.form == SourceKind::Patch) && f.nextLeft)
        return {NextStep::NextForm, true};
    return {NextStep::Fail, true};
}

} // namespace qm
