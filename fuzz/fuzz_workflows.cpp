// The workflow-list reader of the appearance store on arbitrary bytes. A list that reads must
// write and read back to the same workflows (what the store saves is what it loads next time).

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "appearance/WorkflowList.h"

namespace {

void writeSeeds(const QString &dir)
{
    const QList<SoundWorkflow> all{
        SoundWorkflow(QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")), QStringLiteral("Deep Kicks"), SoundCharacter::Bass),
        SoundWorkflow(QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001")), QStringLiteral("Filmisch \"Ä\" ✓"), SoundCharacter::Cinematic),
        SoundWorkflow(QUuid::fromString(QStringLiteral("A0B1C2D3-E4F5-A6B7-C8D9-E0F1A2B3C4D5")), QString(), SoundCharacter::Long),
        SoundWorkflow(QUuid::fromString(QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF")), QStringLiteral("tab\tnew\nline"), SoundCharacter::Bright),
    };
    FuzzSupport::writeSeed(dir, QStringLiteral("empty.json"), WorkflowList::encodeWorkflows({}));
    FuzzSupport::writeSeed(dir, QStringLiteral("one.json"), WorkflowList::encodeWorkflows(all.mid(0, 1)));
    FuzzSupport::writeSeed(dir, QStringLiteral("all.json"), WorkflowList::encodeWorkflows(all));
    FuzzSupport::writeSeed(dir, QStringLiteral("spaced.json"),
        QByteArray(" [ { \"character\" : \"Long\" , \"name\" : \"x\" , \"id\" : \"6f9619ff-8b86-d011-b42d-00c04fc964ff\" } ] "));
}

bool sameWorkflows(const QList<SoundWorkflow> &a, const QList<SoundWorkflow> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].character != b[i].character)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::seedModeIfAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QList<SoundWorkflow>> list = WorkflowList::decodeWorkflows(bytes);
    if (!list)
        return 0;
    const std::optional<QList<SoundWorkflow>> again = WorkflowList::decodeWorkflows(WorkflowList::encodeWorkflows(*list));
    if (!again)
        FuzzSupport::fail("a saved workflow list does not read");
    if (!sameWorkflows(*list, *again))
        FuzzSupport::fail("a workflow list does not read back to the same workflows");
    return 0;
}
