#pragma once
// The "vexaWorkflows" settings value: the JSON encoding of the whole workflow list. Pure, so the
// reader can be tested and fuzzed without a settings store.

#include <QByteArray>
#include <QList>
#include <optional>

#include "library/Sound.h"

struct WorkflowList {
    // The workflows in stored order; std::nullopt when the bytes are not a JSON array of
    // readable workflow objects (the store then starts with no workflows).
    static std::optional<QList<SoundWorkflow>> decodeWorkflows(const QByteArray &bytes);
    // Compact JSON of the list, as the store saves it.
    static QByteArray encodeWorkflows(const QList<SoundWorkflow> &workflows);
};
