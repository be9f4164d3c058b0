#include "platform/Settings.h"

namespace Settings {
std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QStringLiteral("Vexabin"), QStringLiteral("Quillfen"));
}
}
